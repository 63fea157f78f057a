#pragma once

#include <memory>
#include <string>

#include "korvel/engine/Component.h"

namespace Engine {
class Text;
}

namespace Game {

class Session;

/// The sample game's entry object: the launcher instantiates its template
/// ("Assets/AssetPack/Prefabs/GameEntry") once the hot-update code is loaded. It shows a small
/// results screen, plays a short scripted session with the game server through the connection
/// manager (connect with a login token, one request in each style, a broadcast, the reaction to
/// a lost connection) and then ends the app.
///
/// Scene type name "GameEntry"; its fields come from the template.
///
/// Thread: engine main thread only.
class GameEntry : public Engine::Component {
 public:
  /// The login token handed to the connection manager (never written to the log).
  std::string token = "demo-player-token";
  /// Seconds the app stays up once the session is over (0: quit at once).
  float lingerSeconds = 0.5f;
  /// Seconds the whole session may take before the app ends anyway.
  float sessionSeconds = 15;

  GameEntry();
  ~GameEntry() override;

  /// Adds one line to the results screen (and to the log).
  void Show(const std::string& line);
  /// Ends the session: the app quits after `lingerSeconds`.
  void Finish(const std::string& outcome);

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;
  void Deserialize(Engine::SerializedFields& fields) override;

 private:
  std::shared_ptr<Engine::Text> screen_;
  std::unique_ptr<Session> session_;
  bool first_frame_seen_ = false;
  bool finished_ = false;
};

/// The part of the session that talks to the game server; made by `MakeSession`.
class Session {
 public:
  virtual ~Session() = default;
  virtual void Begin(GameEntry& entry) = 0;
};

/// The session this build offers.
std::unique_ptr<Session> MakeSession();

}  // namespace Game
