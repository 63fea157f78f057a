#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "korvel/client/SingleCase.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/Object.h"

namespace Korvel::Runtime::Testing {

using Korvel::Testing::EngineFixture;

namespace {

class Panel : public SingleCase<Panel> {};
class Other : public SingleCase<Other> {};

class SingleCaseTest : public EngineFixture {};

TEST_F(SingleCaseTest, InstanceSearchesAgainUntilAnObjectIsLoaded) {
  EXPECT_EQ(Panel::Instance(), nullptr);
  auto owner = Engine::GameObject::Create("panel");
  auto panel = owner->AddComponent<Panel>();
  EXPECT_EQ(Panel::I(), panel);
  EXPECT_EQ(Panel::Instance(), panel);
  EXPECT_EQ(Other::Instance(), nullptr);  // one registration per type
}

TEST_F(SingleCaseTest, InactiveObjectIsFoundAndStaysRegisteredWhenShown) {
  auto owner = Engine::GameObject::Create("panel");
  owner->SetActive(false);
  auto panel = owner->AddComponent<Panel>();
  EXPECT_FALSE(panel->HasWoken());
  ASSERT_EQ(Panel::Instance(), panel);
  EXPECT_EQ(Panel::Show(), panel);  // activation wakes it; it is the registered one, so it stays
  EXPECT_TRUE(owner->activeSelf());
  EXPECT_TRUE(panel->HasWoken());
  EXPECT_FALSE(panel->IsDestroy);
  EXPECT_EQ(Panel::Instance(), panel);
}

TEST_F(SingleCaseTest, DuplicateDestroysItsOwnObjectAndTheFirstStays) {
  auto first = Engine::GameObject::Create("first")->AddComponent<Panel>();
  auto secondOwner = Engine::GameObject::Create("second");
  auto extra = secondOwner->AddComponent<Other>();
  auto second = secondOwner->AddComponent<Panel>();
  EXPECT_TRUE(second->IsDestroy);
  EXPECT_FALSE(first->IsDestroy);
  Engine::Player::RunFrames(1);  // ordinary destroys apply at the end of the frame
  EXPECT_FALSE(Engine::IsAlive(secondOwner));
  EXPECT_FALSE(Engine::IsAlive(extra));  // the whole object goes, with all its components
  EXPECT_EQ(Panel::Instance(), first);
}

TEST_F(SingleCaseTest, DestroyedInstanceIsReplacedByAnotherLoadedOne) {
  auto firstOwner = Engine::GameObject::Create("first");
  auto first = firstOwner->AddComponent<Panel>();
  ASSERT_EQ(Panel::Instance(), first);
  // A second one made inactive does not wake, so it is not a duplicate yet.
  auto secondOwner = Engine::GameObject::Create("second");
  secondOwner->SetActive(false);
  auto second = secondOwner->AddComponent<Panel>();
  Engine::Object::DestroyImmediate(firstOwner);
  EXPECT_EQ(Panel::Instance(), second);
  Engine::Object::DestroyImmediate(secondOwner);
  EXPECT_EQ(Panel::Instance(), nullptr);
}

TEST_F(SingleCaseTest, BackCallbacksRunNewestFirst) {
  auto owner = Engine::GameObject::Create("panel");
  auto panel = owner->AddComponent<Panel>();
  std::vector<std::string> ran;
  Panel::Show([&] { ran.push_back("A"); });
  Panel::Show([&] { ran.push_back("B"); });
  Panel::Show();  // no callback: nothing pushed
  EXPECT_EQ(panel->OnBack.size(), 2U);
  Panel::Hide(false);  // no back: the stack stays
  EXPECT_FALSE(owner->activeSelf());
  EXPECT_EQ(panel->OnBack.size(), 2U);
  Panel::Hide();
  Panel::Hide();
  Panel::Hide();  // empty stack: calls nothing
  EXPECT_EQ(ran, (std::vector<std::string>{"B", "A"}));
}

TEST_F(SingleCaseTest, ShowAndHideWithoutInstanceDoNothing) {
  EXPECT_EQ(Panel::Show([] { FAIL() << "no instance, no callback"; }), nullptr);
  Panel::Hide();
}

}  // namespace
}  // namespace Korvel::Runtime::Testing
