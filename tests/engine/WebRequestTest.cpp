/*
 * Sends real HTTP requests to a small local server and checks results, errors and the ways of
 * waiting for them. A request is sent once and then frames are run until it is done, with a
 * wall-clock limit so that a stuck transfer fails the test. Code can poll isDone(), await the
 * request in a task, which throws on failure, or await it in a routine, which has to look at the
 * result itself. The last test aborts a transfer while the server holds back its answer.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "korvel/common/Task.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/MainThread.h"
#include "korvel/engine/WebRequest.h"

namespace {

using Engine::Player;
using Engine::WebRequest;
using Engine::WebRequestResult;

// The replies are fixed by path. The echo puts method and body in one string, so a single
// comparison checks both.
HttpTestServer::Reply Route(const HttpTestServer::Request& request) {
  if (request.path == "/hello") return {200, "OK", "hello there"};
  if (request.path == "/echo") return {200, "OK", request.method + "|" + request.body, "application/json"};
  if (request.path == "/busy") return {503, "Service Unavailable", "try later"};
  return {404, "Not Found", ""};
}

class WebRequestTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Player::Step();  // this thread is the main thread from here on
  }
  // False means that the 20 seconds ran out, so callers assert on it before they read the result.
  bool RunUntilDone(const std::shared_ptr<WebRequest>& request) {
    return Player::RunUntil([&] { return request->isDone(); }, {.wallTime = std::chrono::seconds(20)});
  }
  // GoogleTest builds a new fixture for each test, so Received() holds just the requests of the
  // running test.
  HttpTestServer server{Route};
};

TEST_F(WebRequestTest, GetCollectsTheReplyInMemory) {
  auto request = WebRequest::Get(server.Url("/hello"));
  auto operation = request->SendWebRequest();
  // Sending returns at once, and no frame has run yet.
  EXPECT_FALSE(operation.isDone());
  ASSERT_TRUE(RunUntilDone(request));
  EXPECT_EQ(request->result(), WebRequestResult::Success);
  EXPECT_EQ(request->responseCode(), 200);
  EXPECT_EQ(request->downloadText(), "hello there");
  EXPECT_EQ(request->GetResponseHeader("content-type"), "text/plain");
  EXPECT_TRUE(request->error().empty());
  // A request object is good for one send, even after it has succeeded.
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
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].headers.find("Content-Type: application/json"), std::string::npos);
  EXPECT_NE(received[0].headers.find("X-Trace: abc"), std::string::npos);
  // A line break in the name would end the header line and start another, so such a name is
  // refused.
  EXPECT_THROW(request->SetRequestHeader("Bad\r\nName", "x"), Korvel::ArgumentError);
}

// The dividing line is whether the server answered. A 404 is an answer and gives a protocol error
// with its code, while a refused connection or an unsupported scheme gives a connection error.
TEST_F(WebRequestTest, ResultKindsTellProtocolFromConnectionErrors) {
  auto missing = WebRequest::Get(server.Url("/missing"));
  auto refused = WebRequest::Get("http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort()) + "/x");
  auto bad_scheme = WebRequest::Get("file:///etc/passwd");
  // All three are sent before the first wait, so they are in progress together.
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

// The request is taken by value because callers pass temporaries: the coroutine frame then shares
// ownership while it is suspended. The flag is a reference and must outlive the task.
Korvel::Task<std::string> FetchText(std::shared_ptr<WebRequest> request, bool& resumed_on_main) {
  // On success the await yields the finished request. On failure it throws, so the lines after it
  // are skipped and the error ends up in the task.
  auto done = co_await request->SendWebRequest();
  resumed_on_main = Engine::MainThread::IsMainThread();
  co_return done->downloadText();
}

TEST_F(WebRequestTest, AnAsynchronousMethodAwaitsTheRequestAndResumesOnTheMainThread) {
  bool resumed_on_main = false;
  auto task = FetchText(WebRequest::Get(server.Url("/hello")), resumed_on_main);
  // Nothing awaits the task, so the call alone has to start it, and running frames has to finish
  // it.
  ASSERT_TRUE(Player::RunUntil([&] { return task.IsReady(); }, {.wallTime = std::chrono::seconds(20)}));
  EXPECT_EQ(task.Result(), "hello there");
  EXPECT_TRUE(resumed_on_main);
}

TEST_F(WebRequestTest, AFailedRequestRaisesItsErrorTextAndBodyInTheAwaitingMethod) {
  bool resumed_on_main = false;
  auto busy = FetchText(WebRequest::Get(server.Url("/busy")), resumed_on_main);
  auto refused =
      FetchText(WebRequest::Get("http://127.0.0.1:" + std::to_string(HttpTestServer::ClosedPort())), resumed_on_main);
  ASSERT_TRUE(
      Player::RunUntil([&] { return busy.IsReady() && refused.IsReady(); }, {.wallTime = std::chrono::seconds(20)}));
  try {
    // Result() throws the error stored in the task again.
    busy.Result();
    FAIL() << "no error";
  } catch (const Engine::WebRequestError& error) {
    EXPECT_EQ(error.result(), WebRequestResult::ProtocolError);
    // The text is the status line, a line break and the reply body, here "try later".
    EXPECT_STREQ(error.what(), "HTTP/1.1 503 Service Unavailable\ntry later");
  }
  try {
    refused.Result();
    FAIL() << "no error";
  } catch (const Engine::WebRequestError& error) {
    EXPECT_EQ(error.result(), WebRequestResult::ConnectionError);
  }
}

struct Fetcher : Engine::Component {};

// Here the await does not throw for a failed request, so the result is checked by hand.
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
  // The strings double as completion signals: both outcomes write non-empty text.
  ASSERT_TRUE(Player::RunUntil([&] { return !ok.empty() && !failed.empty(); }, {.wallTime = std::chrono::seconds(20)}));
  EXPECT_EQ(ok, "hello there");
  EXPECT_EQ(failed, "failed: HTTP/1.1 404 Not Found");
}

TEST_F(WebRequestTest, ManyRequestsInFlightAllComplete) {
  std::vector<std::shared_ptr<WebRequest>> requests;
  for (int i = 0; i < 20; ++i) {
    // The bodies differ, so a reply delivered to the wrong request would show in the comparison
    // below.
    requests.push_back(WebRequest::Post(server.Url("/echo"), std::to_string(i), "text/plain"));
    requests.back()->SendWebRequest();
  }
  ASSERT_TRUE(Player::RunUntil(
      [&] { return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r->isDone(); }); },
      {.wallTime = std::chrono::seconds(30)}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(requests[i]->downloadText(), "POST|" + std::to_string(i));
}

// Does not use the fixture, so it resets the player itself at both ends.
TEST(WebRequestAbort, AbortEndsATransferInProgressAsAConnectionError) {
  Engine::Player::Reset();
  Engine::Debug::SetEcho(nullptr);
  // These three are declared before the server because its handler uses them by reference: locals
  // are destroyed in reverse order, so the server goes first.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // The server holds its answer until the test lets it go (bounded, so it always ends).
  HttpTestServer slow([&](const HttpTestServer::Request&) {
    std::unique_lock lock(mutex);
    released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    return HttpTestServer::Reply{200, "OK", "late"};
  });
  auto request = WebRequest::Get(slow.Url("/slow"));
  request->SendWebRequest();
  // Waits until the server has the request. Aborting earlier could hit a transfer that had not
  // reached it yet.
  ASSERT_TRUE(Player::RunUntil([&] { return !slow.Received().empty(); }, {.wallTime = std::chrono::seconds(20)}));
  request->Abort();
  // The outcome is stored and asserted further down. A failed assertion here would return at once
  // and leave the handler waiting for its 10-second limit.
  const bool done = Player::RunUntil([&] { return request->isDone(); }, {.wallTime = std::chrono::seconds(20)});
  {
    // The flag changes under the lock so that the handler cannot miss the wake-up between testing
    // it and going to sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(done);
  EXPECT_EQ(request->result(), WebRequestResult::ConnectionError);
  EXPECT_EQ(request->error(), "Request aborted");
  Engine::Player::Reset();
}

}  // namespace
