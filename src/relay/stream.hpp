#pragma once
// The streamed model relay: a reader task posts a chat body to the local inference server and hands
// each line's message text over a bounded channel to the connection loop, which sends the texts as
// chunks and then the stream end.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/inference.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace quor::relay {

inline constexpr std::size_t kChunkChannelCapacity = 100;

// A bounded first-in-first-out queue of texts with one sending and one receiving end. A full
// channel makes the sender wait: that is the back-pressure that keeps a fast model from filling
// the memory while the relay connection is slow.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity = kChunkChannelCapacity) : capacity_(capacity) {}

  // Waits while the channel is full; false once the receiving end is gone (the text is dropped).
  bool send(std::string text);
  // The next text in order; nullopt once the sending end is closed and every text was taken, or
  // once the receiving end is closed (a waiting receive returns then).
  std::optional<std::string> receive();

  void close_sender();
  void close_receiver();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// Hands the chunk channel's sending end to a reader. Closes it when it is done.
using StreamStarter = std::function<void(json body, std::shared_ptr<ChunkChannel> channel)>;

// The reader's whole work, on the calling thread: POST `body` unchanged to `<server>/api/chat`
// without a time-out, then each complete line of the answer, however the network cuts it, whose
// `message.content` is a string puts that string into the channel; other lines give nothing. A
// request that gets no response puts "[Error: {}]"; so does a failed answer after what arrived,
// with the server's `error` text (an error line, or the body of an error status) or "Ollama
// stopped before the answer was complete" when no done line came. Closes the sending end when done.
void read_chat_stream(const core::InferenceServer& server, const json& body, ChunkChannel& channel);

// Starts read_chat_stream on the runtime's blocking pool and returns at once.
void stream_ollama_relay(core::Runtime& runtime, const core::InferenceServer& server, json body,
                         std::shared_ptr<ChunkChannel> channel);

}  // namespace quor::relay
