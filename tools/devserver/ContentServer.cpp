/*
 * Serves the files of one folder over HTTP on two loopback ports and plays faults on chosen files,
 * such as errors, stalls and damaged bytes. Each port's accept loop creates a Session per
 * connection, which reads a request, asks Decide which fault applies and streams the file in
 * chunks. Fault rules, request counts and the list of stalled sessions sit behind one mutex, while
 * the transfer counters are atomics. Paths under /_devserver/ change the same state as the public
 * methods. Start opens the folder and ports before its threads run the shared io_context; Stop
 * joins those threads before closing the ports.
 */
#include "ContentServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>  // before Boost.Asio, which uses std::exchange

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "AcceptLoop.h"
#include "KeepAlive.h"
#include "QueryText.h"
#include "korvel/assets/Manifest.h"
#include "korvel/common/FileDescriptor.h"
#include "korvel/common/Json.h"
#include "korvel/common/Mutex.h"

namespace Korvel::DevServer {
namespace {

using detail::AcceptLoop;
using detail::ConnectionSlot;
using detail::ParseQuery;
using detail::PercentDecode;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr std::size_t kChunkBytes = 64 * 1024;

// A negative remaining never runs out; a positive one drops with each request it hits. With 2, two
// requests get the fault and the third is served normally, though the spent rule stays in the map.
struct FaultRule {
  ContentFault fault = ContentFault::None;
  Site where = Site::Both;
  int remaining = -1;
};

}  // namespace

// Unknown text gives nullopt, which is distinct from "none": the control command rejects the first
// and erases the file's rule on the second.
std::optional<ContentFault> ParseContentFault(std::string_view text) {
  if (text == "none") return ContentFault::None;
  if (text == "missing") return ContentFault::Missing;
  if (text == "503") return ContentFault::ServiceUnavailable;
  if (text == "stall") return ContentFault::Stall;
  if (text == "corrupt") return ContentFault::Corrupt;
  if (text == "truncate") return ContentFault::Truncate;
  if (text == "trickle") return ContentFault::Trickle;
  return std::nullopt;
}

struct ContentServer::Impl {
  class Session;

  explicit Impl(Options given) : options(std::move(given)), mainAcceptor(ioc), fallbackAcceptor(ioc) {}

  // What to play for one request, decided under the lock.
  struct Decision {
    ContentFault fault = ContentFault::None;
    bool badSignature = false;
  };

  // Counts the request and uses up one play of a matching rule in the same locked step, so
  // parallel requests cannot both take the last play.
  Decision Decide(const std::string& name, Site site) {
    MutexLock lock(mutex);
    requests.fetch_add(1, std::memory_order_relaxed);
    requestCounts[name][site == Site::Main ? 0 : 1]++;
    Decision decision;
    // The name needs something before the suffix: "a.sig" matches, ".sig" alone does not.
    decision.badSignature = badSignature && name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0;
    // A rule for the other site is passed over without using up its count.
    auto it = faults.find(name);
    if (it != faults.end() && (it->second.where == Site::Both || it->second.where == site) &&
        it->second.remaining != 0) {
      decision.fault = it->second.fault;
      if (it->second.remaining > 0) --it->second.remaining;
    }
    return decision;
  }

  void TransferBegins() {
    int now = active.fetch_add(1, std::memory_order_acq_rel) + 1;
    int seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current peak. If this thread brings 4 and another
    // has just stored 5, seen becomes 5 and the loop ends, so the peak never drops here.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
  }
  void TransferEnds() { active.fetch_sub(1, std::memory_order_acq_rel); }

  // Port 0 lets the system pick a free port, which MainPort or FallbackPort then reads back. A
  // failure in any step throws.
  void Listen(tcp::acceptor& acceptor, std::uint16_t port) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
  }

  void Accept(tcp::acceptor& acceptor, Site site);

  // The regular file `name` beneath the root, opened without following links, and its size; an
  // empty descriptor when there is none.
  std::pair<Korvel::FileDescriptor, std::uint64_t> OpenFile(const std::string& name) const {
    // Non-blocking, so that a pipe put in the root cannot hold a thread; no effect on a file.
    Korvel::FileDescriptor file = Korvel::OpenBeneath(rootFd.Get(), name, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    // Checks the opened descriptor, not the name, so the type and size belong to the very file
    // that will be read. Folders and pipes count as no file.
    if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return {std::move(file), static_cast<std::uint64_t>(info.st_size)};
  }

  // The list holds weak pointers, so a listed session can still end by itself. The count falls in
  // StallEnds, when the session really closes, not when it is taken off the list.
  void StallBegins(const std::shared_ptr<Session>& session) {
    {
      MutexLock lock(mutex);
      ++stalled;
      stalledSessions.push_back(session);
    }
    stallChanged.notify_all();
  }
  void StallEnds() {
    {
      MutexLock lock(mutex);
      --stalled;
    }
    stallChanged.notify_all();
  }
  void ReleaseStalls();

  Options options;
  Korvel::FileDescriptor rootFd;
  Mutex mutex;
  std::condition_variable stallChanged;
  std::map<std::string, FaultRule> faults KORVEL_GUARDED_BY(mutex);
  bool badSignature KORVEL_GUARDED_BY(mutex) = false;
  std::map<std::string, std::array<std::uint64_t, 2>> requestCounts KORVEL_GUARDED_BY(mutex);
  int stalled KORVEL_GUARDED_BY(mutex) = 0;
  std::vector<std::weak_ptr<Session>> stalledSessions KORVEL_GUARDED_BY(mutex);
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bytes{0};
  std::vector<std::thread> threads;
  bool started = false;
  // Last, so that it goes first: sessions still queued in it only touch the members above.
  net::io_context ioc;
  // Declared after ioc, so both acceptors are destroyed before the io_context they use.
  tcp::acceptor mainAcceptor;
  tcp::acceptor fallbackAcceptor;
};

// One keep-alive connection: reads requests one after another and streams each answer.
class ContentServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  // The socket arrives on a strand of its own and the timer shares its executor, so the session's
  // handlers never overlap and its fields need no lock.
  Session(tcp::socket socket, ConnectionSlot slot, Impl& server, Site site)
      : stream_(std::move(socket)),
        slot_(std::move(slot)),
        timer_(stream_.get_executor()),
        server_(server),
        site_(site) {}

  // Covers a session dropped without Close, as when the io_context is destroyed with handlers
  // still pending. Close clears both flags, so nothing is counted down twice.
  ~Session() {
    if (transferring_) server_.TransferEnds();
    if (stalling_) server_.StallEnds();
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
  }

  // Ends a stall from another thread.
  void Release() {
    // Close touches fields that belong to the strand, so it is posted there; the captured pointer
    // keeps the session alive until it runs.
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
  }

 private:
  const ConnectionLimits& limits() const { return server_.options.limits; }

  // The request, headers and all, within the request time limit from now.
  void ReadRequest() {
    // Only the request is cleared. buffer_ stays, since it may already hold the start of the next
    // request.
    request_ = {};
    stream_.expires_after(limits().headerTimeout);
    http::async_read(stream_, buffer_, request_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->Close();
      self->Route();
    });
  }

  // The next request of a kept-alive connection: it may be idle that long before it starts.
  void ReadNextRequest() {
    // Two limits apply in turn: idleTimeout while waiting for the request to begin, then
    // headerTimeout, set by ReadRequest, for receiving it.
    detail::AwaitNextRequest(stream_, buffer_, limits().idleTimeout,
                             [self = shared_from_this()](beast::error_code error) {
                               if (error) return self->Close();
                               self->ReadRequest();
                             });
  }

  // Control paths are handled first, on either port and before the GET and HEAD check, because
  // most commands need POST.
  void Route() {
    std::string_view target(request_.target().data(), request_.target().size());
    // "/a.bin?x=1" splits into "/a.bin" and "x=1". Without a '?', find gives npos and substr takes
    // the whole target as the path.
    std::size_t question = target.find('?');
    std::string_view path = target.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    if (path.substr(0, 12) == "/_devserver/") return Control(path.substr(12), query);
    if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
      return SendSmall(http::status::method_not_allowed, "method not allowed\n");
    }
    // "base/" + name with a base that ends in '/' gives "//name": serve it as web servers do.
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Decoding precedes the name check, so the check sees the same text that OpenFile will
    // receive.
    std::string name = PercentDecode(path);
    if (!Korvel::Assets::IsSafeFileName(name)) return SendSmall(http::status::not_found, "not found\n");
    // Requests turned away above are not counted. From here on they are, even if the file does not
    // exist.
    Decision decision = server_.Decide(name, site_);
    // Both error faults are answered before the file is opened, so they also work for names that
    // are not in the root.
    if (decision.fault == ContentFault::Missing) return SendSmall(http::status::not_found, "not found\n");
    if (decision.fault == ContentFault::ServiceUnavailable) {
      return SendSmall(http::status::service_unavailable, "service unavailable\n");
    }
    std::tie(file_, size_) = server_.OpenFile(name);
    if (!file_) return SendSmall(http::status::not_found, "not found\n");
    fault_ = decision.fault;
    // A bad signature is the same damage as Corrupt: the middle byte, at offset 50 of 100. An
    // empty file has no byte to damage.
    corruptAt_ = decision.badSignature || fault_ == ContentFault::Corrupt ? std::optional<std::uint64_t>(size_ / 2)
                                                                          : std::nullopt;
    // Where a stall or cut happens: after 2 bytes of a 5-byte file, and straight after the header
    // for a 1-byte file. An empty file has limit_ equal to size_ and completes normally.
    limit_ = fault_ == ContentFault::Stall || fault_ == ContentFault::Truncate ? size_ / 2 : size_;
    sent_ = 0;
    StartFile();
  }

  // Announces the full size even when less will be sent, so a client can tell that a truncated
  // body is short. HEAD requests count as transfers too.
  void StartFile() {
    transferring_ = true;
    server_.TransferBegins();
    response_ = {};
    response_.result(http::status::ok);
    response_.version(request_.version());
    response_.keep_alive(request_.keep_alive());
    response_.set(http::field::content_type, "application/octet-stream");
    response_.content_length(size_);
    response_.body().data = nullptr;
    response_.body().more = size_ > 0 && request_.method() != http::verb::head;
    // The serializer refers to response_, so both are members that outlast the asynchronous
    // writes.
    serializer_.emplace(response_);
    stream_.expires_after(limits().idleTimeout);  // a peer that stops reading holds no slot for long
    http::async_write_header(stream_, *serializer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->Close();
      if (!self->response_.body().more) return self->FileDone();
      self->SendChunk();
    });
  }

  void SendChunk() {
    // Reached only by Stall and Truncate, the faults that set limit_ below size_.
    if (sent_ == limit_ && limit_ < size_) {
      if (fault_ == ContentFault::Truncate) return Close();
      return Hold();
    }
    // A 150000-byte file goes out as 65536, 65536 and 18928 bytes. Trickle sends one byte per
    // write.
    const std::size_t wanted = fault_ == ContentFault::Trickle
                                   ? 1
                                   : static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, limit_ - sent_));
    if (chunk_.empty()) chunk_.resize(kChunkBytes);  // only connections that send files pay for it
    // Reads at an explicit offset, so a short read just makes a smaller chunk. End of file or an
    // error here means the announced length cannot be met, so the connection closes.
    ssize_t got = ::pread(file_.Get(), chunk_.data(), wanted, static_cast<off_t>(sent_));
    if (got <= 0) return Close();
    const auto count = static_cast<std::size_t>(got);
    // corruptAt_ is an offset in the file. For 200000 bytes it is 100000, which falls in the
    // second chunk, at index 100000 - 65536 = 34464. The XOR with a nonzero value always changes
    // the byte and keeps the length.
    if (corruptAt_ && *corruptAt_ >= sent_ && *corruptAt_ < sent_ + count) chunk_[*corruptAt_ - sent_] ^= 0x5a;
    response_.body().data = chunk_.data();
    response_.body().size = count;
    // Compared with size_, not limit_: false tells the serializer that the body is complete, which
    // must not happen before a cut or stall.
    response_.body().more = sent_ + count < size_;
    stream_.expires_after(limits().idleTimeout);
    http::async_write(stream_, *serializer_, [self = shared_from_this(), count](beast::error_code error, std::size_t) {
      // need_buffer is how buffer_body says that this chunk is written and it wants the next, so
      // it is no failure.
      if (error == http::error::need_buffer) error = {};
      if (error) return self->Close();
      self->sent_ += count;
      self->server_.bytes.fetch_add(count, std::memory_order_relaxed);
      if (self->sent_ == self->size_) return self->FileDone();
      if (self->fault_ == ContentFault::Trickle) return self->SendChunkLater();
      self->SendChunk();
    });
  }

  void SendChunkLater() {
    timer_.expires_after(std::chrono::milliseconds(20));
    timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error) return self->Close();
      self->SendChunk();
    });
  }

  // A stalled transfer: send nothing more until released, the server stops or the client leaves.
  void Hold() {
    // Set before StallBegins, so that whichever way the session ends, the stall is counted down
    // again.
    stalling_ = true;
    server_.StallBegins(shared_from_this());
    timer_.expires_at(net::steady_timer::time_point::max());
    timer_.async_wait([self = shared_from_this()](beast::error_code) { self->Close(); });
    // Becomes ready when the client closes, but also when it sends more data; either ends the
    // stall.
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code) { self->Close(); });
  }

  void FileDone() {
    file_.Reset();
    // Cleared before a possible Close below, which would otherwise end the transfer a second time.
    transferring_ = false;
    server_.TransferEnds();
    serializer_.reset();
    if (!request_.keep_alive()) return Close();
    ReadNextRequest();
  }

  // "stats" answers any method; the commands that change state require POST.
  void Control(std::string_view command, std::string_view query) {
    auto values = ParseQuery(query);
    if (command == "stats") {
      ContentStats stats{server_.active.load(), server_.peak.load(), server_.requests.load(), server_.bytes.load()};
      nlohmann::json body = {{"active", stats.activeTransfers},
                             {"peak", stats.peakTransfers},
                             {"requests", stats.requests},
                             {"bytes", stats.bytesSent}};
      return SendSmall(http::status::ok, body.dump() + "\n", "application/json");
    }
    if (request_.method() != http::verb::post) return SendSmall(http::status::method_not_allowed, "use POST\n");
    if (command == "fault") {
      auto fault = ParseContentFault(values["kind"]);
      if (!fault || values["file"].empty()) return SendSmall(http::status::bad_request, "bad fault\n");
      // Any other text, or none, means both sites.
      Site where = values["where"] == "main" ? Site::Main : values["where"] == "fallback" ? Site::Fallback : Site::Both;
      // Without a count the fault plays until it is removed; count=0 stores a rule that plays
      // nothing.
      int count = -1;
      if (!values["count"].empty()) count = std::atoi(values["count"].c_str());
      {
        MutexLock lock(server_.mutex);
        if (*fault == ContentFault::None) {
          server_.faults.erase(values["file"]);
        } else {
          server_.faults[values["file"]] = FaultRule{*fault, where, count};
        }
      }
      return SendSmall(http::status::ok, "ok\n");
    }
    if (command == "bad-signature") {
      MutexLock lock(server_.mutex);
      server_.badSignature = values["on"] == "1";
    } else if (command == "reset") {
      {
        MutexLock lock(server_.mutex);
        server_.faults.clear();
        server_.badSignature = false;
        server_.requestCounts.clear();
      }
      server_.ReleaseStalls();
      // Transfers still running belong to the new measurement, so the peak restarts from their
      // number, not zero.
      server_.peak.store(server_.active.load());
      server_.requests.store(0);
      server_.bytes.store(0);
    } else {
      return SendSmall(http::status::not_found, "unknown control\n");
    }
    SendSmall(http::status::ok, "ok\n");
  }

  void SendSmall(http::status status, std::string body, const char* type = "text/plain") {
    // async_write keeps only a reference to the response, so the handler's shared pointer holds it
    // until the write ends.
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->keep_alive(request_.keep_alive());
    response->set(http::field::content_type, type);
    response->body() = std::move(body);
    response->prepare_payload();
    stream_.expires_after(limits().idleTimeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code error, std::size_t) {
                        if (error || !response->keep_alive()) return self->Close();
                        self->ReadNextRequest();
                      });
  }

  // May run several times, as when both waits of a stall complete; only the first call acts.
  // Closing makes pending operations finish, and the last handler to let go destroys the session
  // and frees its connection slot.
  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    timer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    if (transferring_) {
      transferring_ = false;
      server_.TransferEnds();
    }
    if (stalling_) {
      stalling_ = false;
      server_.StallEnds();
    }
  }

  beast::tcp_stream stream_;
  ConnectionSlot slot_;
  net::steady_timer timer_;
  Impl& server_;
  const Site site_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::buffer_body> response_;
  std::optional<http::response_serializer<http::buffer_body>> serializer_;
  std::vector<char> chunk_;
  Korvel::FileDescriptor file_;
  std::uint64_t size_ = 0;
  // Bytes to send before the fault takes effect; equal to size_ when the whole file goes out.
  std::uint64_t limit_ = 0;
  std::uint64_t sent_ = 0;
  std::optional<std::uint64_t> corruptAt_;
  ContentFault fault_ = ContentFault::None;
  bool transferring_ = false;
  bool stalling_ = false;
  bool closed_ = false;
};

// The handler keeps a plain pointer to this Impl, which owns the io_context that runs it.
void ContentServer::Impl::Accept(tcp::acceptor& acceptor, Site site) {
  AcceptLoop::Start(acceptor, options.limits.maxConnections, [this, site](tcp::socket socket, ConnectionSlot slot) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<Session>(std::move(socket), std::move(slot), *this, site)->Start();
  });
}

// Takes the list under the lock but releases outside it. Sessions already gone fail to lock and
// are skipped; a stall that begins after the swap waits for the next release.
void ContentServer::Impl::ReleaseStalls() {
  std::vector<std::weak_ptr<Session>> sessions;
  {
    MutexLock lock(mutex);
    sessions.swap(stalledSessions);
  }
  for (auto& weak : sessions) {
    if (auto session = weak.lock()) session->Release();
  }
}

ContentServer::ContentServer(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

ContentServer::~ContentServer() { Stop(); }

// Opens the root first, so a bad folder throws before any port is taken. Both ports listen before
// the threads start, and early connections wait in the queue.
void ContentServer::Start() {
  if (impl_->started) return;
  impl_->rootFd.Reset(::open(impl_->options.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!impl_->rootFd) {
    throw std::system_error(errno, std::generic_category(),
                            "the content root " + impl_->options.root.string() + " is not a folder");
  }
  impl_->Listen(impl_->mainAcceptor, impl_->options.mainPort);
  impl_->Listen(impl_->fallbackAcceptor, impl_->options.fallbackPort);
  impl_->Accept(impl_->mainAcceptor, Site::Main);
  impl_->Accept(impl_->fallbackAcceptor, Site::Fallback);
  impl_->started = true;
  // Runs at least one thread, even if the option is zero or negative.
  for (int i = 0; i < std::max(1, impl_->options.threads); ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  }
}

// Handlers in progress finish and queued ones do not run. Joining first means no thread is using
// the acceptors when they close. The destructor calls this too, so a repeated call returns at
// once.
void ContentServer::Stop() {
  if (!impl_->started) return;
  impl_->started = false;
  impl_->ioc.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  beast::error_code ignored;
  impl_->mainAcceptor.close(ignored);
  impl_->fallbackAcceptor.close(ignored);
}

std::vector<std::pair<std::string, std::uint16_t>> ContentServer::Ports() const {
  return {{"content_main", MainPort()}, {"content_fallback", FallbackPort()}};
}

// local_endpoint throws on an acceptor that is not open, so ask for ports and URLs between Start
// and Stop.
std::uint16_t ContentServer::MainPort() const { return impl_->mainAcceptor.local_endpoint().port(); }
std::uint16_t ContentServer::FallbackPort() const { return impl_->fallbackAcceptor.local_endpoint().port(); }
std::string ContentServer::MainBaseUrl() const { return "http://127.0.0.1:" + std::to_string(MainPort()); }
std::string ContentServer::FallbackBaseUrl() const { return "http://127.0.0.1:" + std::to_string(FallbackPort()); }

// Replaces the file's earlier rule, its count included. None erases the rule whatever where says.
void ContentServer::SetFault(const std::string& fileName, ContentFault fault, Site where, int count) {
  MutexLock lock(impl_->mutex);
  if (fault == ContentFault::None) {
    impl_->faults.erase(fileName);
  } else {
    impl_->faults[fileName] = FaultRule{fault, where, count};
  }
}

void ContentServer::SetBadSignature(bool on) {
  MutexLock lock(impl_->mutex);
  impl_->badSignature = on;
}

// Rules go before the stalls are released, so a client that retries at once does not meet the old
// fault. The statistics stay.
void ContentServer::ClearFaults() {
  {
    MutexLock lock(impl_->mutex);
    impl_->faults.clear();
    impl_->badSignature = false;
  }
  impl_->ReleaseStalls();
}

// The counters are read one by one, so under load they may not belong to the same instant.
ContentStats ContentServer::Stats() const {
  return ContentStats{impl_->active.load(), impl_->peak.load(), impl_->requests.load(), impl_->bytes.load()};
}

void ContentServer::ResetStats() {
  {
    MutexLock lock(impl_->mutex);
    impl_->requestCounts.clear();
  }
  impl_->peak.store(impl_->active.load());
  impl_->requests.store(0);
  impl_->bytes.store(0);
}

// A name never requested gives 0 and is not added to the map. With 3 requests on main and 1 on
// fallback, Both gives 4.
std::uint64_t ContentServer::RequestCount(const std::string& fileName, Site site) const {
  MutexLock lock(impl_->mutex);
  auto it = impl_->requestCounts.find(fileName);
  if (it == impl_->requestCounts.end()) return 0;
  if (site == Site::Main) return it->second[0];
  if (site == Site::Fallback) return it->second[1];
  return it->second[0] + it->second[1];
}

// Counts transfers stalled at the same moment; those that have ended no longer count.
bool ContentServer::WaitForStalled(int count, std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mutex);
  return lock.WaitFor(impl_->stallChanged, timeout,
                      [&]() KORVEL_REQUIRES(impl_->mutex) { return impl_->stalled >= count; });
}

}  // namespace Korvel::DevServer
