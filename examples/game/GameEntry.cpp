#include "GameEntry.h"

#include "korvel/engine/Application.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/GameObject.h"
#include "korvel/engine/SerializedFields.h"
#include "korvel/engine/ui/Text.h"

namespace Game {

GameEntry::GameEntry() {
  DeclareMethod("Quit", [] { Engine::Application::Quit(); });
  DeclareMethod("GiveUp", [this] { Finish("the session took too long"); });
}

// Session is still incomplete inside the header's class, and unique_ptr needs the full type to
// delete it.
GameEntry::~GameEntry() = default;

void GameEntry::Deserialize(Engine::SerializedFields& fields) {
  fields.Read("token", token);
  fields.Read("lingerSeconds", lingerSeconds);
  fields.Read("sessionSeconds", sessionSeconds);
}

void GameEntry::Awake() {
  // The results screen: one text under the entry object.
  auto screenObject = Engine::GameObject::Create("GameScreen");
  screenObject->SetParent(gameObject());
  screen_ = screenObject->AddComponent<Engine::Text>();
  Show("== Korvel sample game ==");
}

void GameEntry::Start() {
  Engine::Debug::Log("GameEntry: started");
  // The game takes the screen over from the start scene's loading view.
  if (auto loading = Engine::GameObject::Find("LoadingView")) loading->SetActive(false);
  // Set before Begin, which may call Finish at once; set afterwards, the timer would miss its
  // CancelInvoke.
  Invoke("GiveUp", sessionSeconds);
  session_ = MakeSession();
  session_->Begin(*this);
}

void GameEntry::Update() {
  if (first_frame_seen_) return;
  first_frame_seen_ = true;
  Engine::Debug::Log("GameEntry: first frame");
}

void GameEntry::Show(const std::string& line) {
  // The screen grows by its new line; what it shows already stays as it is.
  if (screen_) {
    if (!screen_->text.empty()) screen_->text += '\n';
    screen_->text += line;
  }
  Engine::Debug::Log("GameEntry: " + line);
}

void GameEntry::Finish(const std::string& outcome) {
  // The first outcome wins: later calls neither replace it nor restart the quit delay.
  if (finished_) return;
  finished_ = true;
  CancelInvoke("GiveUp");
  Show("session over: " + outcome);
  Invoke("Quit", lingerSeconds);
}

}  // namespace Game
