/*
 * Runs WebRequest against small HTTP servers inside the test process and checks the result kind,
 * status code, error text, body and the limit that ended it. A test sends its requests, then steps
 * the player until isDone() or a coroutine's outcome shows, with a wall-clock bound so that a hang
 * becomes a failure. The early tests share one routed server per fixture; the abort, limit and
 * redirect tests build servers that stall, stream or redirect. Limits are set between creating a
 * request and sending it. Two small coroutines cover the two ways of awaiting: a Task gets a
 * failure as an exception, a Routine just resumes.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "TestCertificates.h"
#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/Errors.h"
#include "korvel/common/Task.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/WebRequest.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::Player;
using Engine::WebRequest;
using Engine::WebRequestLimit;
using Engine::WebRequestResult;
using namespace std::chrono_literals;

// Joins method and body in the /echo reply so that one string proves both arrived: a POST of "7"
// comes back as "POST|7". The redirect tests use the same reply to see that neither was lost on
// the way. Any path not listed gets a 404 with an empty body.
HttpTestServer::Reply Route(const HttpTestServer::Request& request) {
  if (request.path == "/hello") return {200, "OK", "hello there"};
  if (request.path == "/echo") return {200, "OK", request.method + "|" + request.body, "application/json"};
  if (request.path == "/busy") return {503, "Service Unavailable", "try later"};
  return {404, "Not Found", ""};
}

class WebRequestTest : public EngineFixture {
 protected:
  // The step has to happen before a test body starts, because the tests that ask where a coroutine
  // resumed compare against the thread that stepped here.
  void SetUp() override {
    EngineFixture::SetUp();
    Player::Step();  // this thread is the main thread from here on
  }
  // Returns false when 20 seconds pass first, so callers wrap it in ASSERT_TRUE. Waiting on one
  // request also steps the player for the others in flight, which lets a test send several and
  // then wait for them in turn.
  bool RunUntilDone(const std::shared_ptr<WebRequest>& request) {
    return Player::RunUntil([&] { return request->isDone(); }, {.wallTime = std::chrono::seconds(20)});
  }
  // googletest builds a new fixture object for each test, so the list of received requests starts
  // empty and a test can expect an exact count.
  HttpTestServer server{Route};
};

TEST_F(WebRequestTest, GetCollectsTheReplyInMemory) {
  auto request = WebRequest::Get(server.Url("/hello"));
  auto operation = request->SendWebRequest();
  // No player step has run since the send, so the request must not show as done yet, however fast
  // the loopback reply was.
  EXPECT_FALSE(operation.isDone());
  ASSERT_TRUE(RunUntilDone(request));
  EXPECT_EQ(request->result(), WebRequestResult::Success);
  EXPECT_EQ(request->responseCode(), 200);
  EXPECT_EQ(request->downloadText(), "hello there");
  // The /hello route names no content type, so the value expected here is the one the test server
  // fills in by default.
  EXPECT_EQ(request->GetResponseHeader("content-type"), "text/plain");
  EXPECT_TRUE(request->error().empty());
  // A request object is good for one send. A second one throws even after success, so a repeat
  // needs a new object.
  EXPECT_THROW(request->SendWebRequest(), Korvel::InvalidOperationError);
}

TEST_F(WebRequestTest, PostSendsBodyAndHeaders) {
  auto request = WebRequest::Post(server.Url("/echo"), R"({"type":1})", "application/json");
  request->SetRequestHeader("X-Trace", "abc");
  request->SendWebRequest();
  ASSERT_TRUE(RunUntilDone(request));
  EXPECT_EQ(request->result(), WebRequestResult::Success);
  EXPECT_EQ(request->downloadText(), R"(POST|{"type":1})");
  auto received = server.Received();
  // Stops the test on a wrong count, since the lines below index the first element.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(received[0].headers.find("X-Trace: abc"), std::string::npos);
  // A line break in a header name would split it into two header lines. The request has already
  // finished at this point, and the bad name must still be what is reported.
  EXPECT_THROW(request->SetRequestHeader("Bad\r\nName", "x"), Korvel::ArgumentError);
}

// Separates "the server answered with an error status" from "no usable answer came". The 404 is a
// ProtocolError whose text is the status line; the refused port and the file URL are
// ConnectionErrors. The file URL fails through the normal completion path: neither Get nor
// SendWebRequest is expected to throw for it.
TEST_F(WebRequestTest, ResultKindsTellProtocolFromConnectionErrors) {
  auto missing = WebRequest::Get(server.Url("/missing"));
  auto refused = WebRequest::Get("http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + "/x");
  auto bad_scheme = WebRequest::Get("file:///etc/passwd");
  missing->SendWebRequest();
  refused->SendWebRequest();
  bad_scheme->SendWebRequest();
  ASSERT_TRUE(RunUntilDone(missing));
  ASSERT_TRUE(RunUntilDone(refused));
  ASSERT_TRUE(RunUntilDone(bad_scheme));
  EXPECT_EQ(missing->result(), WebRequestResult::ProtocolError);
  EXPECT_EQ(missing->responseCode(), 404);
  EXPECT_EQ(missing->error(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(refused->result(), WebRequestResult::ConnectionError);
  EXPECT_FALSE(refused->error().empty());
  EXPECT_EQ(bad_scheme->result(), WebRequestResult::ConnectionError);
}

// Takes the shared pointer by value so that the coroutine frame keeps the request alive while
// suspended. The flag is a reference, so the caller's variable must outlive the task. When the
// request fails, co_await throws, the two lines after it are skipped, and the error comes out of
// the task's Result().
Korvel::Task<std::string> FetchText(std::shared_ptr<WebRequest> request, bool& resumed_on_main) {
  auto done = co_await request->SendWebRequest();
  resumed_on_main = Engine::MainThread::IsMainThread();
  co_return done->downloadText();
}

TEST_F(WebRequestTest, AnAsynchronousMethodAwaitsTheRequestAndResumesOnTheMainThread) {
  bool resumed_on_main = false;
  auto task = FetchText(WebRequest::Get(server.Url("/hello")), resumed_on_main);
  // Result() is read only after IsReady() holds; it is the stepping in RunUntil that gives the
  // coroutine its chance to resume on this thread.
  ASSERT_TRUE(Player::RunUntil([&] { return task.IsReady(); }, {.wallTime = std::chrono::seconds(20)}));
  EXPECT_EQ(task.Result(), "hello there");
  EXPECT_TRUE(resumed_on_main);
}

TEST_F(WebRequestTest, AFailedRequestRaisesItsErrorTextAndBodyInTheAwaitingMethod) {
  bool resumed_on_main = false;
  // Both tasks share one flag, which is fine here because neither gets past its co_await and the
  // flag is not checked.
  auto busy = FetchText(WebRequest::Get(server.Url("/busy")), resumed_on_main);
  auto refused =
      FetchText(WebRequest::Get("http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort())), resumed_on_main);
  ASSERT_TRUE(
      Player::RunUntil([&] { return busy.IsReady() && refused.IsReady(); }, {.wallTime = std::chrono::seconds(20)}));
  try {
    busy.Result();
    // Reached only if Result() returned normally, which would mean the failure was swallowed.
    FAIL() << "no error";
  } catch (const Engine::WebRequestError& error) {
    EXPECT_EQ(error.result(), WebRequestResult::ProtocolError);
    // The exception text is the status line, a newline and the reply body, so the server's own
    // explanation reaches the awaiting code. The request's error() holds the status line alone, as
    // the 404 test shows.
    EXPECT_STREQ(error.what(), "HTTP/1.1 503 Service Unavailable\ntry later");
  }
  try {
    refused.Result();
    FAIL() << "no error";
  } catch (const Engine::WebRequestError& error) {
    EXPECT_EQ(error.result(), WebRequestResult::ConnectionError);
  }
}

// Adds nothing to Component; it exists so that a game object has something to start coroutines on.
struct Fetcher : Engine::Component {};

// Awaiting in a Routine does not throw for a failed request, so the code has to look at result()
// itself. The string behind the reference must outlive the routine, and both branches write
// non-empty text, which the caller uses as its sign that the routine has finished.
Engine::Routine FetchInRoutine(std::shared_ptr<WebRequest> request, std::string& out) {
  co_await request->SendWebRequest();
  out = request->result() == WebRequestResult::Success ? request->downloadText() : "failed: " + request->error();
}

TEST_F(WebRequestTest, ARoutineWaitsForTheRequestWhateverItsResult) {
  auto host = Engine::GameObject::Create("fetcher")->AddComponent<Fetcher>();
  std::string ok;
  std::string failed;
  host->StartCoroutine(FetchInRoutine(WebRequest::Get(server.Url("/hello")), ok));
  host->StartCoroutine(FetchInRoutine(WebRequest::Get(server.Url("/nothing")), failed));
  ASSERT_TRUE(Player::RunUntil([&] { return !ok.empty() && !failed.empty(); }, {.wallTime = std::chrono::seconds(20)}));
  EXPECT_EQ(ok, "hello there");
  EXPECT_EQ(failed, "failed: HTTP/1.1 404 Not Found");
}

// Gives each of the 20 requests its own body, so the echoes show that replies are not mixed up
// between transfers: request 7 must read "POST|7".
TEST_F(WebRequestTest, ManyRequestsInFlightAllComplete) {
  std::vector<std::shared_ptr<WebRequest>> requests;
  for (int i = 0; i < 20; ++i) {
    requests.push_back(WebRequest::Post(server.Url("/echo"), std::to_string(i), "text/plain"));
    requests.back()->SendWebRequest();
  }
  ASSERT_TRUE(Player::RunUntil(
      [&] { return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->isDone(); }); },
      {.wallTime = std::chrono::seconds(30)}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(requests[i]->downloadText(), "POST|" + std::to_string(i));
}

// Uses no fixture, so it resets the player itself at both ends.
TEST(WebRequestAbort, AbortEndsATransferInProgressAsAConnectionError) {
  Engine::Player::Reset();
  Engine::Debug::SetEcho(nullptr);
  // These three are declared before the server because its handler refers to them; locals are
  // destroyed in reverse order, so the server goes first.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // The server holds its answer until the test lets it go (bounded, so it always ends).
  HttpTestServer slow([&](const HttpTestServer::Request&) {
    std::unique_lock lock(mutex);
    // The wait gives up the mutex while sleeping, which lets the test set the flag. The predicate
    // covers spurious wake-ups and a release that came before the wait began.
    released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    return HttpTestServer::Reply{200, "OK", "late"};
  });
  auto request = WebRequest::Get(slow.Url("/slow"));
  request->SendWebRequest();
  // Waits until the server has the request, so that Abort() hits a transfer in progress and not
  // one that has yet to start.
  ASSERT_TRUE(Player::RunUntil([&] { return !slow.Received().empty(); }, {.wallTime = std::chrono::seconds(20)}));
  request->Abort();
  // The outcome is kept and asserted only after the release below. An ASSERT here would return
  // early and leave the handler waiting out its 10 seconds.
  const bool done = Player::RunUntil([&] { return request->isDone(); }, {.wallTime = std::chrono::seconds(20)});
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so the change cannot fall between the handler's check of the flag and
    // its going to sleep, where the notification would be lost.
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(done);
  EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(request->error(), "Request aborted");
  Engine::Player::Reset();
}

// ---- limits ------------------------------------------------------------------------------------

/// A loopback port whose connections the kernel takes but nobody ever accepts: a TLS handshake
/// with it never ends.
class ListenerThatNeverAccepts {
 public:
  // The port is left at zero, so bind picks a free one and getsockname reads it back. After listen
  // the kernel completes TCP connections on its own, up to the backlog, so a client connects and
  // then waits for a TLS answer that no one will send.
  ListenerThatNeverAccepts() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket API hands the port over in network byte order.
    port_ = ntohs(address.sin_port);
  }
  ~ListenerThatNeverAccepts() { ::close(fd_); }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Each case stalls at a different stage and must name the limit that ended it. The result is a
// ConnectionError in each, even where a 200 status line had already arrived.
TEST_F(WebRequestTest, ARequestEndsByItselfAtEachOfItsTimeLimits) {
  HttpTestServer silent([](const HttpTestServer::Request&) { return HttpTestServer::SaysNothing(); });
  HttpTestServer stalling([](const HttpTestServer::Request&) {
    // Promises 100 body bytes and delivers 4, so the client has valid headers and an unfinished
    // body when the silence begins.
    return HttpTestServer::Streams("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"co", "", 0);
  });
  // A gap of 50 ms stays well under the 300 ms silence limit, so only the total of 1 s can end
  // this one, after roughly 20 bytes.
  HttpTestServer trickling([](const HttpTestServer::Request&) { return HttpTestServer::SendsAByteEvery(50ms); });
  ListenerThatNeverAccepts unanswered;
  struct Case {
    const char* name;
    std::string url;
    WebRequestLimit limit;
    const char* error;
  };
  // In the TLS case the TCP connection itself succeeds, so the expected Connect limit shows that
  // the handshake counts as part of connecting.
  const Case cases[] = {
      {"no answer to the request", silent.Url("/v"), WebRequestLimit::Silence, "the server sent nothing for 300 ms"},
      {"headers, then nothing", stalling.Url("/v"), WebRequestLimit::Silence, "the server sent nothing for 300 ms"},
      {"a byte every 50 ms", trickling.Url("/v"), WebRequestLimit::Total, "the request took longer than 1 s"},
      {"a TLS handshake that never ends", "https://127.0.0.1:" + std::to_string(unanswered.port()) + "/v",
       WebRequestLimit::Connect, "no connection to the server within 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = WebRequest::Post(c.url, R"({"type":1})", "application/json");
    // Connect and silence limits are equal on purpose of the comparison: the limit reported then
    // depends on the stage reached, not on which number is smaller. Both are far below the total,
    // which leaves it to the trickling case.
    request->limits.connectTimeout = 300ms;
    request->limits.silenceTimeout = 300ms;
    request->limits.totalTimeout = 1s;
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->limitReached(), c.limit);
    EXPECT_EQ(request->error(), c.error);
  }
}

// Covers the ways a body can be framed, plus oversized headers, and then the exact boundary. Going
// over ends in DataProcessingError with no data kept, not in a shortened body.
TEST_F(WebRequestTest, AReplyOverItsCapFailsAsItCrossesAndNothingOfItIsKept) {
  constexpr std::size_t kCap = 1000;
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  // Each line is 55 to 58 bytes, so 2000 of them come to over 110,000 bytes, past the 65,536 of 64
  // KiB. The blank line that would end the headers is never added.
  for (int i = 0; i < 2000; ++i) manyHeaders += "X-Padding-" + std::to_string(i) + ": " + std::string(40, 'p') + "\r\n";
  auto* const Streams = &HttpTestServer::Streams;
  struct Case {
    const char* name;
    HttpTestServer::Reply reply;
    const char* error;
  };
  // The numbers make each body cross 1000 bytes early. 1600 blocks of 65536 are the declared
  // 104857600; a chunk is hex 100, or 256 bytes, so the fourth crosses at 1024; blocks of 64 cross
  // at the sixteenth. The 503 page shows that the cap wins over the status, which would otherwise
  // give a ProtocolError. The header limit has its own fixed size, apart from maxReplyBytes.
  const Case cases[] = {
      {"100 MiB declared",
       Streams("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n", std::string(65536, ' '), 1600),
       "the reply is larger than 1000 bytes"},
      {"chunks without a length",
       Streams("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "100\r\n" + std::string(256, ' ') + "\r\n",
               400),
       "the reply is larger than 1000 bytes"},
      {"a body up to the close", Streams("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(64, ' '), 1000),
       "the reply is larger than 1000 bytes"},
      {"an error page", Streams("HTTP/1.1 503 Unavailable\r\nContent-Length: 5000\r\n\r\n", std::string(5000, 'e'), 1),
       "the reply is larger than 1000 bytes"},
      {"headers without end", Streams(manyHeaders, "", 0), "the reply's headers are larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's server for the length of the loop body. Capturing the case by reference
    // works because the table outlives each server.
    HttpTestServer server([&c](const HttpTestServer::Request&) { return c.reply; });
    auto request = WebRequest::Get(server.Url("/big"));
    request->limits.maxReplyBytes = kCap;
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->result(), WebRequestResult::DataProcessingError);
    EXPECT_EQ(request->limitReached(), WebRequestLimit::ReplySize);
    EXPECT_EQ(request->error(), c.error);
    EXPECT_TRUE(request->downloadData().empty()) << request->downloadData().size() << " bytes kept";
  }

  // A reply of exactly 1000 bytes passes: the cap is the largest size allowed, not the first one
  // refused.
  HttpTestServer exact([](const HttpTestServer::Request&) {
    return HttpTestServer::Reply{200, "OK", std::string(kCap, 'x')};
  });
  auto request = WebRequest::Get(exact.Url("/exact"));
  request->limits.maxReplyBytes = kCap;
  request->SendWebRequest();
  ASSERT_TRUE(RunUntilDone(request));
  EXPECT_EQ(request->result(), WebRequestResult::Success);
  EXPECT_EQ(request->downloadData(), std::string(kCap, 'x'));
}

// The last field is raw header text, so the line has to bring its own CRLF.
HttpTestServer::Reply RedirectTo(int status, const std::string& location) {
  return {status, "Redirect", "", "text/plain", "Location: " + location + "\r\n"};
}

TEST_F(WebRequestTest, RedirectsStayOnHttpOrHttpsNeverLeaveHttpsAndAreBounded) {
  // Clears the settings in a destructor so that it also happens when an ASSERT leaves the test
  // early; otherwise the certificate setting below would carry over into later tests.
  struct ForgetSettings {
    ~ForgetSettings() { Korvel::DeploymentSettings::Reset(); }
  } forget;
  Korvel::Testing::TestAuthority authority;
  // The URLs use the address and not a host name, so the certificate has to be issued for that IP.
  const auto leaf = authority.Issue({"IP:127.0.0.1"});
  const HttpTestServer::Tls tls{leaf.certificateChainPem, leaf.privateKeyPem};
  // Has to be in place before the first https request, since the servers' certificates come from
  // an authority made up for this test.
  Korvel::DeploymentSettings::Set(Korvel::SettingKeys::TlsCaFile, authority.WriteCertificateFile("web-request-ca.pem"));

  HttpTestServer plain(Route);
  HttpTestServer secure(Route, tls);
  // The inner lambda copies status and location because the outer parameters are gone once it
  // returns. Paths other than /start go to Route, which lets a server redirect to its own /echo.
  auto redirecting = [](int status, std::string location) {
    return [status, location](const HttpTestServer::Request& request) {
      return request.path == "/start" ? RedirectTo(status, location) : Route(request);
    };
  };
  // Statuses 307 and 308 require the client to repeat the same method and body, so a followed
  // redirect must end in an echo of the original POST.
  HttpTestServer secureToPlain(redirecting(308, plain.Url("/echo")), tls);
  HttpTestServer secureToSecure(redirecting(307, secure.Url("/echo")), tls);
  // A location without scheme or host is resolved against the current URL, so this one stays on
  // https and on the same port.
  HttpTestServer secureToItsOwnPath(redirecting(307, "/echo"), tls);
  HttpTestServer plainToSecure(redirecting(308, secure.Url("/echo")));
  HttpTestServer plainToAFile(redirecting(307, "file:///etc/passwd"));
  HttpTestServer plainToFtp(redirecting(307, "ftp://127.0.0.1/echo"));
  // Answers every path with a redirect, so only the request's own limit can end the chain.
  HttpTestServer endless([](const HttpTestServer::Request&) { return RedirectTo(307, "/start"); });

  struct Case {
    const char* name;
    std::string url;
    int maxRedirects;
    WebRequestLimit limit;  // None: the echo of the request arrives
    std::string error;
  };
  const std::string secureHost = "https://127.0.0.1:" + std::to_string(secure.port());
  // The refusal texts give scheme, host and port but leave out the path: a redirect to the plain
  // server's /echo is reported without "/echo". With maxRedirects at 0 even an https to https
  // redirect is refused.
  const Case cases[] = {
      {"https to http", secureToPlain.Url("/start"), 5, WebRequestLimit::Redirect,
       "a redirect to http://127.0.0.1:" + std::to_string(plain.port()) +
           " is refused: a request made over https is only redirected to https"},
      {"https to https", secureToSecure.Url("/start"), 5, WebRequestLimit::None, ""},
      {"https to a path of its own", secureToItsOwnPath.Url("/start"), 5, WebRequestLimit::None, ""},
      {"http to https", plainToSecure.Url("/start"), 5, WebRequestLimit::None, ""},
      {"http to a file", plainToAFile.Url("/start"), 5, WebRequestLimit::Redirect,
       "a redirect to file:// is refused: only http and https are followed"},
      {"http to ftp", plainToFtp.Url("/start"), 5, WebRequestLimit::Redirect,
       "a redirect to ftp://127.0.0.1 is refused: only http and https are followed"},
      {"one redirect where none is followed", secureToSecure.Url("/start"), 0, WebRequestLimit::Redirect,
       "a redirect to " + secureHost + " is refused: this request follows no redirects"},
      {"endless redirects", endless.Url("/start"), 5, WebRequestLimit::Redirect,
       "a redirect to http://127.0.0.1:" + std::to_string(endless.port()) +
           " is refused: this request follows at most 5 redirects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = WebRequest::Post(c.url, R"({"type":1,"sign":"signed"})", "application/json");
    request->limits.maxRedirects = c.maxRedirects;
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->limitReached(), c.limit);
    if (c.limit == WebRequestLimit::None) {
      EXPECT_EQ(request->result(), WebRequestResult::Success) << request->error();
      EXPECT_EQ(request->downloadText(), R"(POST|{"type":1,"sign":"signed"})");
    } else {
      // A refused redirect is a ConnectionError although the server did answer with a 307 or 308.
      EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
      EXPECT_EQ(request->error(), c.error);
    }
  }
  // Proves that the refusal comes before any contact: an error reported after the body had been
  // sent over http would pass the checks above.
  EXPECT_TRUE(plain.Received().empty()) << "the signed request went out in clear text";
  // The sixth request gets a redirect as well, but five have been followed by then, so it is
  // refused.
  EXPECT_EQ(endless.Received().size(), 6u) << "the first request and five redirects";
}

}  // namespace
