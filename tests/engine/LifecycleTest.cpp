#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/common/Errors.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/Component.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Time.h"

namespace {

using Korvel::Testing::EngineFixture;
using Engine::GameObject;
using Engine::Object;
using Engine::Player;

// Must point at a live list before a Recorder is added, because Awake writes to it at once.
std::vector<std::string>* trace = nullptr;

class Recorder : public Engine::Component {
 public:
  // The tag goes in front of each entry, so that several recorders in one test can be told apart.
  explicit Recorder(std::string tag = "r") : tag_(std::move(tag)) {}
  int updates = 0;

 protected:
  void Awake() override { trace->push_back(tag_ + ".Awake"); }
  void Start() override { trace->push_back(tag_ + ".Start"); }
  void Update() override {
    ++updates;
    trace->push_back(tag_ + ".Update");
  }
  void OnApplicationQuit() override { trace->push_back(tag_ + ".Quit"); }
  void OnDestroy() override { trace->push_back(tag_ + ".Destroy"); }

 private:
  std::string tag_;
};

// Throws on starting but still counts its updates, which shows whether one failed callback stops
// the later ones.
class Failing : public Engine::Component {
 protected:
  void Start() override { throw std::runtime_error("start failed"); }
  void Update() override { ++updates; }

 public:
  int updates = 0;
};

class LifecycleTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    trace = &events;
  }
  std::vector<std::string> events;
};

TEST_F(LifecycleTest, AwakeAtOnceStartBeforeFirstUpdateThenEveryFrame) {
  auto object = GameObject::Create("a");
  auto a = object->AddComponent<Recorder>("a");
  auto b = object->AddComponent<Recorder>("b");
  // Both entries are there before a frame has run: waking happens inside AddComponent.
  EXPECT_EQ(events, (std::vector<std::string>{"a.Awake", "b.Awake"}));
  Player::RunFrames(2);
  // All starts come before the first update, so a component may rely on the others having started.
  // The second frame has updates only.
  EXPECT_EQ(events, (std::vector<std::string>{"a.Awake", "b.Awake", "a.Start", "b.Start", "a.Update", "b.Update",
                                              "a.Update", "b.Update"}));
}

TEST_F(LifecycleTest, InactiveObjectWakesWhenFirstActivated) {
  auto object = GameObject::Create("a");
  // Deactivated before the component is added, which holds its Awake back. Activation then runs it
  // inside the SetActive call, while Start still waits for the next frame.
  object->SetActive(false);
  auto a = object->AddComponent<Recorder>("a");
  Player::RunFrames(1);
  EXPECT_TRUE(events.empty());
  object->SetActive(true);
  EXPECT_EQ(events, (std::vector<std::string>{"a.Awake"}));
  Player::RunFrames(1);
  EXPECT_EQ(events, (std::vector<std::string>{"a.Awake", "a.Start", "a.Update"}));
  object->SetActive(false);
  Player::RunFrames(1);
  EXPECT_EQ(a->updates, 1);
}

TEST_F(LifecycleTest, QuitRunsEveryQuitCallbackAtTheEndOfTheFrameAndEndsTheLoop) {
  auto first = GameObject::Create("a")->AddComponent<Recorder>("a");
  auto second = GameObject::Create("b")->AddComponent<Recorder>("b");
  Player::RunFrames(1);
  events.clear();
  // Only requests the end. The frame below still does its updates, then runs the quit callbacks in
  // order of creation, and Step returns false to say that no frame follows.
  Engine::Application::Quit();
  EXPECT_FALSE(Player::Step());
  EXPECT_EQ(events, (std::vector<std::string>{"a.Update", "b.Update", "a.Quit", "b.Quit"}));
  EXPECT_TRUE(Player::HasQuit());
  EXPECT_EQ(Player::RunFrames(5), 0);
}

TEST_F(LifecycleTest, ErrorInACallbackIsLoggedAsExceptionAndTheComponentGoesOn) {
  auto failing = GameObject::Create("f")->AddComponent<Failing>();
  Player::RunFrames(3);
  // The failed start is not tried again and does not hold back the update of the same frame: three
  // frames give three updates and one logged exception.
  EXPECT_EQ(failing->updates, 3);
  ASSERT_EQ(Messages(Engine::LogType::Exception).size(), 1u);
  EXPECT_NE(Messages(Engine::LogType::Exception)[0].find("start failed"), std::string::npos);
}

TEST_F(LifecycleTest, DestroyTakesEffectAtTheEndOfTheFrameDestroyImmediateAtOnce) {
  auto deferred = GameObject::Create("deferred");
  auto deferred_component = deferred->AddComponent<Recorder>("d");
  auto immediate = GameObject::Create("immediate");
  auto immediate_component = immediate->AddComponent<Recorder>("i");
  Player::RunFrames(1);
  events.clear();

  Object::Destroy(deferred);
  // Destroy only marks the object. Until the frame ends it counts as alive and can be found by
  // name.
  EXPECT_TRUE(Engine::IsAlive(deferred));
  EXPECT_EQ(GameObject::Find("deferred"), deferred);
  Object::DestroyImmediate(immediate);
  // The test's shared pointers still hold the memory, so a destroyed object has to be recognised
  // by IsAlive and not by a null pointer.
  EXPECT_FALSE(Engine::IsAlive(immediate));
  EXPECT_FALSE(Engine::IsAlive(immediate_component));
  EXPECT_EQ(events, (std::vector<std::string>{"i.Destroy"}));
  EXPECT_EQ(GameObject::Find("immediate"), nullptr);

  Player::RunFrames(1);
  EXPECT_FALSE(Engine::IsAlive(deferred));
  EXPECT_FALSE(Engine::IsAlive(deferred_component));
  // A component that is marked for destruction still gets the update of that last frame.
  EXPECT_EQ(events, (std::vector<std::string>{"i.Destroy", "d.Update", "d.Destroy"}));
  EXPECT_EQ(GameObject::Find("deferred"), nullptr);
}

// Destroys something on waking, the way a duplicate of a one-per-scene component takes itself out.
class DestroysOnWaking : public Recorder {
 public:
  enum class Target { OwnObject, Itself, ParentObject };
  explicit DestroysOnWaking(Target target) : Recorder("w"), target_(target) {}

 protected:
  void Awake() override {
    // Recorded before anything is destroyed, so the list shows that waking itself took place.
    Recorder::Awake();
    switch (target_) {
      case Target::OwnObject:
        Object::Destroy(gameObject());
        return;
      case Target::Itself:
        Object::Destroy(shared_from_this());
        return;
      case Target::ParentObject:
        // Reaches this component only through the tree: destroying the parent has to take this
        // object and its components along.
        Object::Destroy(gameObject()->parent());
        return;
    }
  }

 private:
  Target target_;
};

TEST_F(LifecycleTest, AComponentDestroyedBeforeItsFirstFrameNeverStarts) {
  using Target = DestroysOnWaking::Target;
  for (const Target target : {Target::OwnObject, Target::Itself, Target::ParentObject}) {
    SCOPED_TRACE(static_cast<int>(target));
    events.clear();
    auto parent = GameObject::Create("parent");
    auto object = GameObject::Create("o");
    // Done before the components are added, because one of them asks for the parent while it wakes
    // inside AddComponent.
    object->SetParent(parent);
    auto sibling = object->AddComponent<Recorder>("s");
    auto waking = object->AddComponent<DestroysOnWaking>(target);
    Player::RunFrames(2);
    EXPECT_FALSE(Engine::IsAlive(waking));
    // Only the component itself, or everything on the object destroyed, misses its start.
    if (target == Target::Itself) {
      // The sibling lives on: it starts and updates in the first frame, at whose end the marked
      // component goes, and updates again in the second.
      EXPECT_EQ(events,
                (std::vector<std::string>{"s.Awake", "w.Awake", "s.Start", "s.Update", "w.Destroy", "s.Update"}));
    } else {
      // Both woke, but their object is marked before the first frame, so that frame skips start
      // and update and only destroys them.
      EXPECT_EQ(events, (std::vector<std::string>{"s.Awake", "w.Awake", "s.Destroy", "w.Destroy"}));
    }
    // In the round where only the component went, the sibling is still alive and writes its own
    // entry here. That is why each round begins by clearing the list.
    Object::DestroyImmediate(parent);
  }
}

// Destroys another object when it starts.
class DestroysOnStart : public Engine::Component {
 public:
  // May be set after the component has been added, since it is first used in Start, in the next
  // frame.
  std::shared_ptr<GameObject> victim;

 protected:
  void Start() override { Object::Destroy(victim); }
};

TEST_F(LifecycleTest, AComponentDestroyedByAnEarlierStartInTheSameFrameNeverStarts) {
  // Created first so that its Start runs first. The victim is then already waiting to start in the
  // same frame, and that pending start has to be dropped.
  auto destroyer = GameObject::Create("destroyer")->AddComponent<DestroysOnStart>();
  auto victim = GameObject::Create("victim");
  auto component = victim->AddComponent<Recorder>("v");
  destroyer->victim = victim;
  Player::RunFrames(2);
  EXPECT_EQ(events, (std::vector<std::string>{"v.Awake", "v.Destroy"}));
}

TEST_F(LifecycleTest, DestroyingAnObjectTakesItsChildrenAndComponents) {
  auto parent = GameObject::Create("parent");
  auto child = GameObject::Create("child");
  child->SetParent(parent);
  auto child_component = child->AddComponent<Recorder>("c");
  Object::DestroyImmediate(parent);
  EXPECT_FALSE(Engine::IsAlive(child));
  EXPECT_FALSE(Engine::IsAlive(child_component));
  // Inactive objects are included, so that a leftover cannot go unnoticed by being merely
  // inactive.
  EXPECT_TRUE(Object::FindObjectsOfType<Recorder>(true).empty());
}

TEST_F(LifecycleTest, DestroyingOneComponentLeavesTheObject) {
  auto object = GameObject::Create("o");
  auto a = object->AddComponent<Recorder>("a");
  auto b = object->AddComponent<Recorder>("b");
  Object::DestroyImmediate(a);
  EXPECT_TRUE(Engine::IsAlive(object));
  // Two components had this type; with the first gone, the lookup has to move on to the second.
  EXPECT_EQ(object->GetComponent<Recorder>(), b);
  EXPECT_EQ(object->components().size(), 1u);
}

TEST_F(LifecycleTest, FindByTypeSeesInactiveObjectsOnlyWhenAsked) {
  auto active = GameObject::Create("active")->AddComponent<Recorder>("a");
  auto hidden_parent = GameObject::Create("hidden");
  hidden_parent->SetActive(false);
  auto hidden_child = GameObject::Create("child");
  hidden_child->SetParent(hidden_parent);
  // Its own object was never deactivated. It counts as inactive because of the parent, and that
  // also hides it from Find by name.
  auto hidden = hidden_child->AddComponent<Recorder>("h");

  EXPECT_EQ(Object::FindObjectsOfType<Recorder>(), (std::vector<std::shared_ptr<Recorder>>{active}));
  EXPECT_EQ(Object::FindObjectsOfType<Recorder>(true), (std::vector<std::shared_ptr<Recorder>>{active, hidden}));
  EXPECT_EQ(Object::FindObjectOfType<Failing>(true), nullptr);
  EXPECT_EQ(GameObject::Find("child"), nullptr);
  EXPECT_EQ(GameObject::Find("active"), active->gameObject());
}

TEST_F(LifecycleTest, ChildrenByIndexAndPath) {
  auto root = GameObject::Create("root");
  for (const char* name : {"a", "b", "c"}) GameObject::Create(name)->SetParent(root);
  GameObject::Create("deep")->SetParent(root->GetChild(1));
  EXPECT_EQ(root->childCount(), 3u);
  EXPECT_EQ(root->GetChild(2)->name, "c");
  // The path is relative to `root`, with one name for each level.
  EXPECT_EQ(root->FindChild("b/deep")->parent(), root->GetChild(1));
  EXPECT_THROW((void)root->GetChild(3), Korvel::ArgumentError);
  auto top = root->AddComponent<Recorder>("top");
  auto deep = root->FindChild("b/deep")->AddComponent<Recorder>("deep");
  // The object's own component comes first, then those further down the tree.
  EXPECT_EQ(root->GetComponentsInChildren<Recorder>(), (std::vector<std::shared_ptr<Recorder>>{top, deep}));
  root->GetChild(1)->SetActive(false);
  // Deactivating "b" hides the component on "deep" below it as well.
  EXPECT_EQ(root->GetComponentsInChildren<Recorder>(), (std::vector<std::shared_ptr<Recorder>>{top}));
  EXPECT_EQ(root->GetComponentsInChildren<Recorder>(true).size(), 2u);
  // Moves the last child to the front, so a, b, c becomes c, a, b.
  root->GetChild(2)->SetSiblingIndex(0);
  EXPECT_EQ(root->GetChild(0)->name, "c");
  EXPECT_EQ(root->GetChild(0)->GetSiblingIndex(), 0u);
}

TEST_F(LifecycleTest, TimeScaleScalesGameTimeNotUnscaledTime) {
  Player::RunFrames(1);  // time starts at the first frame
  Engine::Time::SetTimeScale(0.5f);
  Player::RunFrames(10);  // 10 frames of 100 ms
  // 10 frames of 100 ms make 1 s of real time and, at scale 0.5, half a second of game time.
  EXPECT_NEAR(Engine::Time::time(), 0.5, 1e-6);
  EXPECT_NEAR(Engine::Time::unscaledTime(), 1.0, 1e-6);
  Engine::Time::SetTimeScale(0);
  Player::RunFrames(3);
  // At scale 0 the frames go on but add nothing to game time, so the value from before still
  // stands.
  EXPECT_NEAR(Engine::Time::time(), 0.5, 1e-6);
  EXPECT_FLOAT_EQ(Engine::Time::deltaTime(), 0.0f);
  EXPECT_THROW(Engine::Time::SetTimeScale(-1), Korvel::ArgumentError);
  // Frames are counted whatever the scale: 1 + 10 + 3 = 14.
  EXPECT_EQ(Engine::Time::frameCount(), 14);
}

TEST_F(LifecycleTest, DeviceClockComesFromTheReplaceableClock) {
  clock.SetUnixMillis(1'234'567);
  EXPECT_EQ(Engine::Time::UnixMillis(), 1'234'567);
}

TEST_F(LifecycleTest, RunUntilStopsWhenTheConditionHolds) {
  auto recorder = GameObject::Create("a")->AddComponent<Recorder>("a");
  EXPECT_TRUE(Player::RunUntil([&] { return recorder->updates == 5; }));
  EXPECT_EQ(recorder->updates, 5);
  // A condition that never holds ends at the limit with false. The three frames still ran, which
  // takes the count from 5 to 8.
  EXPECT_FALSE(Player::RunUntil([] { return false; }, {.maxFrames = 3}));
  EXPECT_EQ(recorder->updates, 8);
}

}  // namespace

namespace {

TEST_F(EngineFixture, AFailingLogHookDoesNotTurnALogLineIntoAnError) {
  Engine::Debug::logMessageReceived +=
      [](const std::string&, const std::string&, Engine::LogType) { throw std::runtime_error("hook failed"); };
  EXPECT_NO_THROW(Engine::Debug::LogError("still fine"));
  EXPECT_EQ(lines.size(), 1u);  // handlers before the failing one ran
}

TEST(DescribeException, TellsTheTypeAndMessageOrTheMessageAlone) {
  using Engine::ExceptionDetail;
  using std::make_exception_ptr;
  struct Case {
    std::exception_ptr error;
    ExceptionDetail detail;
    std::string_view unknown;
    std::string text;
  };
  const auto gone = make_exception_ptr(std::runtime_error("gone"));
  const std::vector<Case> cases = {
      {gone, ExceptionDetail::Full, "unknown error", "std::runtime_error: gone"},
      {gone, ExceptionDetail::Message, "unknown error", "gone"},
      {make_exception_ptr(7), ExceptionDetail::Full, "unknown error", "unknown error"},
      {make_exception_ptr(7), ExceptionDetail::Message, "", ""},
      {nullptr, ExceptionDetail::Full, "unknown error", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Engine::DescribeException(c.error, c.detail, c.unknown), c.text);
  }
  EXPECT_EQ(Engine::DescribeException(make_exception_ptr(7)), "unknown error");
}

}  // namespace
