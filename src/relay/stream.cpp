#include "relay/stream.hpp"

#include "core/http.hpp"
#include "core/inference_model.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"

namespace quor::relay {

bool ChunkChannel::send(std::string text) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return receiver_closed_ || queue_.size() < capacity_; });
  if (receiver_closed_) return false;
  queue_.push_back(std::move(text));
  changed_.notify_all();
  return true;
}

std::optional<std::string> ChunkChannel::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return sender_closed_ || receiver_closed_ || !queue_.empty(); });
  if (receiver_closed_ || queue_.empty()) return std::nullopt;
  std::string text = std::move(queue_.front());
  queue_.pop_front();
  changed_.notify_all();
  return text;
}

void ChunkChannel::close_sender() {
  std::lock_guard lock(mutex_);
  sender_closed_ = true;
  changed_.notify_all();
}

void ChunkChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
  changed_.notify_all();
}

namespace {

// Closes the sending end however the reader leaves.
struct SenderGuard {
  ChunkChannel& channel;
  ~SenderGuard() { channel.close_sender(); }
};

// Splits the body into lines as it arrives and forwards each line's text; false once the
// receiving end is gone.
class LineReader {
 public:
  explicit LineReader(ChunkChannel& channel) : channel_(channel) {}

  bool feed(std::string_view piece) {
    buffer_.append(piece);
    std::size_t start = 0;
    for (std::size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!handle(std::string_view(buffer_).substr(start, nl - start))) return false;
    }
    buffer_.erase(0, start);
    return true;
  }

  // The rest after the last line feed is a last line of its own (a body without a final one).
  bool finish() {
    if (buffer_.empty()) return true;
    std::string rest = std::move(buffer_);
    buffer_.clear();
    return handle(rest);
  }

 private:
  bool handle(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A bounded copy of the first text, for an error body that is not one JSON line.
    if (head_.size() < kHeadLimit) head_.append(line.substr(0, kHeadLimit - head_.size()));
    auto value = core::parse_json(core::utf8_lossy(line));
    if (!value || !value->is_object()) return true;
    if (auto error = value->find("error"); error != value->end() && error->is_string()) {
      error_ = error->get<std::string>();
      return true;
    }
    if (auto flag = value->find("done"); flag != value->end() && flag->is_boolean() && flag->get<bool>()) done_ = true;
    auto message = value->find("message");
    if (message == value->end() || !message->is_object()) return true;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return true;
    return channel_.send(content->get<std::string>());
  }

  static constexpr std::size_t kHeadLimit = 4096;
  ChunkChannel& channel_;
  std::string buffer_;
  std::string head_;

 public:
  std::optional<std::string> error_;  // the server's error line
  bool done_ = false;                 // the answer's done line came
  const std::string& head() const { return head_; }
};

}  // namespace

void read_chat_stream(const core::InferenceServer& server, const json& body, ChunkChannel& channel) {
  SenderGuard guard{channel};
  LineReader lines(channel);
  bool receiver_gone = false;
  bool got_body = false;

  core::HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/api/chat";
  request.headers["Content-Type"] = "application/json";
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeout = std::chrono::milliseconds(0);  // none: a long answer streams as long as it takes
  request.on_chunk = [&](std::string_view piece) {
    got_body = true;
    if (!lines.feed(piece)) {
      receiver_gone = true;
      return false;
    }
    return true;
  };

  auto sent = core::http_send(request);
  if (receiver_gone) return;
  if (!sent && !got_body) {
    channel.send("[Error: " + sent.error().message + "]");
    return;
  }
  // A body cut short still gives what arrived; then the failure follows as a text of its own, in
  // the server's words where it gave some: an error line (sent after the answer began, so under
  // status 200), an error status's body, or an answer that ended without its done line.
  if (!lines.finish()) return;
  if (lines.error_) {
    channel.send("[Error: " + *lines.error_ + "]");
  } else if (sent && (sent->status < 200 || sent->status > 299)) {
    std::string why = core::server_error_text(lines.head());
    channel.send("[Error: " + (core::trim_view(why).empty() ? "Ollama answered status " + std::to_string(sent->status) : why) + "]");
  } else if (!lines.done_) {
    channel.send("[Error: Ollama stopped before the answer was complete]");
  }
}

void stream_ollama_relay(core::Runtime& runtime, const core::InferenceServer& server, json body,
                         std::shared_ptr<ChunkChannel> channel) {
  runtime.spawn_blocking([server, body = std::move(body), channel = std::move(channel)] {
    try {
      read_chat_stream(server, body, *channel);
    } catch (...) {
      channel->close_sender();
    }
  });
}

}  // namespace quor::relay
