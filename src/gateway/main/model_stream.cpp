#include "gateway/main/model_stream.hpp"

#include "core/http.hpp"
#include "core/inference_model.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"

namespace quor::gateway {

std::vector<std::string> answer_texts(const std::string& body) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      if (auto value = core::parse_json(line)) {
        if (value->is_object()) {
          auto message = value->find("message");
          if (message != value->end() && message->is_object()) {
            auto content = message->find("content");
            if (content != message->end() && content->is_string() && !content->get_ref<const std::string&>().empty())
              texts.push_back(content->get<std::string>());
          }
        }
      }
    }
    start = end + 1;
  }
  return texts;
}

core::Result<std::vector<std::string>> stream_ollama(const json& args, const std::string& url,
                                                     std::function<bool()> caller_gone) {
  core::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers["Content-Type"] = "application/json";
  request.body = args.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeout = std::chrono::milliseconds(0);  // a model may think for as long as it needs
  std::string body;
  if (caller_gone) {
    request.on_chunk = [&body, &caller_gone](std::string_view chunk) {
      body.append(chunk);
      return !caller_gone();
    };
  }
  auto response = QUOR_TRY_PREFIX("Ollama connection failed: ", core::http_send(request));
  if (!caller_gone) body = std::move(response.body);
  return read_model_answer(response.status, core::utf8_lossy(body));
}

core::Result<std::vector<std::string>> read_model_answer(long status, const std::string& body) {
  if (status < 200 || status > 299) {
    std::string why = core::server_error_text(body);
    return core::fail(core::trim_view(why).empty() ? "Ollama answered status " + std::to_string(status) : why);
  }
  // The server reports an error after the answer has begun as a line of its own, and an answer
  // is whole only once its done line came: a cut answer is a failure, not a shorter answer.
  bool done = false;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto value = core::parse_json(line);
    if (!value || !value->is_object()) continue;
    auto error = value->find("error");
    if (error != value->end() && error->is_string()) return core::fail(error->get<std::string>());
    auto flag = value->find("done");
    if (flag != value->end() && flag->is_boolean() && flag->get<bool>()) done = true;
  }
  if (!done) return core::fail(std::string(kCutAnswerText));
  return answer_texts(body);
}

}  // namespace quor::gateway
