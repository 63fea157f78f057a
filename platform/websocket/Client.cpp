#include "korvel/websocket/Client.h"

#include <boost/asio/post.hpp>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "Address.h"
#include "detail/Inbox.h"
#include "detail/IoService.h"
#include "detail/Session.h"
#include "korvel/common/Mutex.h"
#include "korvel/engine/Debug.h"

namespace Korvel::WebSocket {

namespace detail {

// Frames handed to `Send` that the I/O thread has not taken yet. A burst of sends costs one
// hand-over to the I/O thread: only the send that finds the batch empty posts its drain.
struct SendBatch {
  Mutex mutex;
  std::vector<std::vector<std::uint8_t>> frames KORVEL_GUARDED_BY(mutex);
};

}  // namespace detail

std::string_view ToString(ReadyState state) noexcept {
  switch (state) {
    case ReadyState::Connecting:
      return "Connecting";
    case ReadyState::Open:
      return "Open";
    case ReadyState::Closing:
      return "Closing";
    case ReadyState::Closed:
      return "Closed";
  }
  return "Closed";
}

// The client must be owned by a shared_ptr, because `DispatchMessageQueue` calls
// `shared_from_this`.
std::shared_ptr<Client> Client::Create(std::string url, ClientOptions options) {
  return std::shared_ptr<Client>(new Client(std::move(url), std::move(options)));
}

Client::Client(std::string url, ClientOptions options)
    : url_(std::move(url)),
      options_(std::move(options)),
      io_(detail::IoService::Shared()),
      inbox_(std::make_shared<detail::Inbox>(options_.inboxLimit, options_.onEventQueued)),
      sendBatch_(std::make_shared<detail::SendBatch>()) {}

Client::~Client() {
  // Detached first, so that closing events queued while the session is abandoned no longer call
  // the owner's `onEventQueued`.
  inbox_->DetachOwner();
  if (session_) boost::asio::post(io_->Context(), [session = std::move(session_)] { session->Abandon(); });
}

ReadyState Client::State() const noexcept { return inbox_->State(); }

std::size_t Client::QueuedBytes() const { return inbox_->QueuedBytes(); }

void Client::Connect() {
  // One attempt per client: a later call does nothing, even after the first has failed.
  if (connectStarted_) return;
  connectStarted_ = true;
  detail::Address address;
  try {
    address = detail::ParseAddress(url_);
  } catch (const std::invalid_argument& error) {
    // Reported like any failed attempt, from the next dispatch.
    inbox_->Push(ErrorEventArgs{error.what(), std::make_error_code(std::errc::invalid_argument)});
    // The close event ends dispatching for good, as after a real connection. The state has not
    // left its initial Closed.
    inbox_->Push(CloseEventArgs{});
    return;
  }
  // Set before the session starts, so it cannot overwrite a state set from the I/O thread.
  inbox_->SetState(ReadyState::Connecting);
  session_ = detail::SessionBase::Make(
      *io_, std::move(address),
      detail::SessionSettings{options_.caFile, options_.handshakeTimeout, options_.closeTimeout}, inbox_);
  boost::asio::post(io_->Context(), [session = session_] { session->Start(); });
}

void Client::Send(std::span<const std::uint8_t> bytes) { Send(std::vector<std::uint8_t>(bytes.begin(), bytes.end())); }

void Client::Send(std::vector<std::uint8_t> bytes) {
  if (!session_ || inbox_->State() != ReadyState::Open) return;
  bool first = false;
  bool direct = false;
  {
    MutexLock lock(sendBatch_->mutex);
    first = sendBatch_->frames.empty();
    // This thread runs the I/O: write at once, as nothing sent earlier waits in the batch.
    direct = first && io_->IsLentToThisThread();
    if (!direct) sendBatch_->frames.push_back(std::move(bytes));
  }
  if (direct) {
    session_->Write(std::move(bytes));
    return;
  }
  if (!first) return;  // the drain already posted takes this frame too, in order
  boost::asio::post(io_->Context(), [session = session_, batch = sendBatch_] {
    std::vector<std::vector<std::uint8_t>> frames;
    {
      MutexLock lock(batch->mutex);
      frames.swap(batch->frames);
    }
    for (auto& frame : frames) session->Write(std::move(frame));
  });
}

void Client::Close() {
  // The atomic change from Open to Closing lets one call through; repeated calls, and calls while
  // still connecting, do nothing. Frames already in the batch go out first, since their drain was
  // posted earlier.
  if (!session_ || !inbox_->ChangeState(ReadyState::Open, ReadyState::Closing)) return;
  boost::asio::post(io_->Context(), [session = session_] { session->Close(); });
}

bool Client::WaitForEvents(std::chrono::milliseconds timeout) const { return inbox_->Wait(timeout); }

void Client::ReportHandlerFailure(std::exception_ptr failure) const {
  if (options_.onHandlerFailure) {
    options_.onHandlerFailure(failure);
    return;
  }
  // A failure that is no std::exception has no message: the line ends at "failed".
  const std::string message = Engine::DescribeException(failure, Engine::ExceptionDetail::Message, "");
  std::fprintf(stderr, "WebSocket event handler failed%s%s\n", message.empty() ? "" : ": ", message.c_str());
}

bool Client::DispatchMessageQueue() {
  if (finished_ || dispatching_ || !inbox_->HasPending()) return false;
  // A handler may drop the last owner of this client; keep it alive until the loop is done.
  const std::shared_ptr<Client> keepAlive = shared_from_this();
  dispatching_ = true;
  const auto now = [this] { return options_.clock ? options_.clock() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + options_.dispatchBudget;
  inbox_->BeginTurn();
  while (detail::Inbox::Item* item = inbox_->Next()) {
    const bool isClose = std::holds_alternative<CloseEventArgs>(*item);
    if (isClose) finished_ = true;
    try {
      std::visit(
          [this](auto& args) {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, OpenEventArgs>) {
              OnOpen.Raise(*this, args);
            } else if constexpr (std::is_same_v<Args, MessageEventArgs>) {
              OnMessage.Raise(*this, args);
            } else if constexpr (std::is_same_v<Args, ErrorEventArgs>) {
              OnError.Raise(*this, args);
            } else {
              OnClose.Raise(*this, args);
            }
          },
          *item);
    } catch (...) {
      ReportHandlerFailure(std::current_exception());
    }
    if (isClose) {
      inbox_->DropRest();
      break;
    }
    if (now() >= deadline) break;
  }
  inbox_->EndTurn();
  dispatching_ = false;
  return !finished_ && inbox_->HasPending();
}

}  // namespace Korvel::WebSocket
