#include "korvel/shell/Shell.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "korvel/common/DeploymentSettings.h"
#include "korvel/common/FolderLock.h"
#include "korvel/common/Json.h"
#include "korvel/common/JsonFile.h"
#include "korvel/common/RegularFile.h"
#include "korvel/common/SettingsCheck.h"
#include "korvel/engine/Android.h"
#include "korvel/engine/Application.h"
#include "korvel/engine/CaFileCheck.h"
#include "korvel/engine/ComponentRegistry.h"
#include "korvel/engine/Debug.h"
#include "korvel/engine/Player.h"
#include "korvel/engine/Resources.h"
#include "korvel/engine/SceneManager.h"
#include "korvel/shell/InputWatch.h"
#include "korvel/shell/TerminalPresenter.h"
#include "korvel/shell/UiToolkitSource.h"
#include "korvel/client/CipherSettings.h"
#include "korvel/launcher/LaunchReports.h"
#include "korvel/launcher/LoadDll.h"

namespace Shell {
namespace {

namespace fs = std::filesystem;

// Follows the kernel's link to the running binary, so the result does not depend on the folder the
// program was started from. The current folder is the fallback when the link cannot be read.
std::string ProgramFolder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path().string() : self.parent_path().string();
}

// The resources beside the program in a build folder, else where an installation keeps them.
fs::path DefaultResourcesFolder() {
  const fs::path program = ProgramFolder();
  const fs::path beside = program / "resources";
  const fs::path installed = program.parent_path() / "share" / "korvel" / "resources";
  // When neither folder exists this yields the one beside the program, and RunShell's error
  // message then names that path.
  return !fs::is_directory(beside) && fs::is_directory(installed) ? installed : beside;
}

nlohmann::json ReadJsonFile(const fs::path& path, const char* what) { return Korvel::ReadJsonObjectFile(path, what); }

// The components of `object` and of its children, depth first, until `stop` takes one; returns
// that one, or none. `Json` is a mutable or a const document.
template <class Json, class Stop>
Json* FindComponentIn(Json& object, Stop& stop) {
  if (!object.is_object()) return nullptr;
  if (auto components = object.find("components"); components != object.end() && components->is_array()) {
    for (auto& component : *components) {
      if (component.is_object() && stop(component)) return &component;
    }
  }
  if (auto children = object.find("children"); children != object.end() && children->is_array()) {
    for (auto& child : *children) {
      if (Json* found = FindComponentIn(child, stop)) return found;
    }
  }
  return nullptr;
}

// The first component of the scene's objects, depth first, that `stop` takes, or none.
template <class Json, class Stop>
Json* FindComponent(Json& scene, Stop stop) {
  auto objects = scene.find("objects");
  if (objects == scene.end() || !objects->is_array()) return nullptr;
  for (auto& object : *objects) {
    if (Json* found = FindComponentIn(object, stop)) return found;
  }
  return nullptr;
}

const std::string* TypeOf(const nlohmann::json& component) {
  auto type = component.find("type");
  return type != component.end() && type->is_string() ? &type->get_ref<const std::string&>() : nullptr;
}

// The scene's first component of `type` (depth first), or none. Points into `scene`.
template <class Json>
Json* FirstComponentOfType(Json& scene, std::string_view type) {
  return FindComponent(scene, [type](const nlohmann::json& component) {
    const std::string* name = TypeOf(component);
    return name != nullptr && *name == type;
  });
}

// Standard error while the UI is on a terminal: text written while the progress line is drawn
// first takes that line away (the next frame draws it again below), so log lines do not run on
// from the bar.
class ErrorStream final : private std::streambuf, public std::ostream {
 public:
  // The streambuf base is listed first so that it is constructed before the ostream base receives
  // it as its buffer. Text goes straight to the buffer that target has at this moment.
  ErrorStream(std::ostream& target, TerminalPresenter& presenter)
      : std::ostream(this), target_(*target.rdbuf()), presenter_(presenter) {}

 private:
  // No put area is ever set up, so a character written singly arrives here at once and cannot sit
  // unseen behind the progress line. An eof argument carries no character and is answered with a
  // value that means success.
  int overflow(int c) override {
    presenter_.ClearProgressLine();
    using Traits = std::streambuf::traits_type;
    return c == Traits::eof() ? Traits::not_eof(c) : target_.sputc(static_cast<char>(c));
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    presenter_.ClearProgressLine();
    return target_.sputn(text, count);
  }
  // Passes a flush on to the real stream's buffer, as nothing is held back in this one.
  int sync() override { return target_.pubsync(); }

  std::streambuf& target_;
  TerminalPresenter& presenter_;
};

// Follows the launcher's stop reports: says each cause on `errors` and, when nobody can answer
// the dialog, asks the frame loop to end the run.
class StopReports {
 public:
  StopReports(std::ostream& errors, bool endAtStop) : errors_(errors), endAtStop_(endAtStop) {
    LaunchReports::Stopped += {this, &StopReports::OnStop};
  }
  ~StopReports() { LaunchReports::Stopped -= {this, &StopReports::OnStop}; }
  StopReports(const StopReports&) = delete;
  StopReports& operator=(const StopReports&) = delete;

  [[nodiscard]] bool stopped() const { return stopped_; }
  // Differs from stopped() when somebody can answer the dialog: the run then goes on until the
  // user quits, and stopped() still decides the exit status afterwards.
  [[nodiscard]] bool endNow() const { return stopped_ && endAtStop_; }

 private:
  void OnStop(const LaunchReports::Stop& stop) {
    stopped_ = true;
    errors_ << "korvel-shell: " << stop.cause << (endAtStop_ ? "" : " (press the quit button to end)") << "\n"
            << std::flush;
  }

  std::ostream& errors_;
  bool endAtStop_;
  bool stopped_ = false;
};

// Keeps `handler` subscribed to `event` for its own life.
template <class... Args>
class Subscription {
 public:
  Subscription(Korvel::Event<Args...>& event, typename Korvel::Event<Args...>::Handler handler)
      : event_(event), handler_(std::move(handler)) {
    event_ += handler_;
  }
  ~Subscription() { event_ -= handler_; }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  Korvel::Event<Args...>& event_;
  typename Korvel::Event<Args...>::Handler handler_;
};

// The loading view's tip page for a step of the start-up.
const char* TipPage(LaunchReports::Step step) {
  switch (step) {
    case LaunchReports::Step::VersionCheck:
      return "versionCheck";
    case LaunchReports::Step::ContentUpdate:
      return "contentUpdate";
    case LaunchReports::Step::Download:
      return "download";
    case LaunchReports::Step::GameStart:
      return "codeLoading";
  }
  return "";
}

// Starts from the current device settings, so a key absent from the file keeps its present value.
// The file comes from --device, else from the environment; --version-code and --data-dir win over
// what the file says. Without a file or options the settings are put back unchanged.
void ConfigureDevice(const ShellOptions& options) {
  std::string file = options.deviceFile;
  if (file.empty()) {
    const char* fromEnvironment = std::getenv("KORVEL_DEVICE_SETTINGS");
    if (fromEnvironment != nullptr) file = fromEnvironment;
  }
  Engine::DeviceSettings device = Engine::Device::settings();
  std::string dataPath = options.dataDir;
  if (!file.empty()) {
    nlohmann::json document = ReadJsonFile(file, "device settings");
    try {
      if (document.contains("packageName")) device.packageName = document["packageName"].get<std::string>();
      if (document.contains("versionCode")) device.versionCode = document["versionCode"].get<int>();
      if (document.contains("versionName")) device.versionName = document["versionName"].get<std::string>();
      if (document.contains("internetReachable")) {
        Engine::Application::SetInternetReachability(document["internetReachable"].get<bool>()
                                                         ? Engine::NetworkReachability::ReachableViaLocalAreaNetwork
                                                         : Engine::NetworkReachability::NotReachable);
      }
      if (dataPath.empty() && document.contains("dataPath")) dataPath = document["dataPath"].get<std::string>();
    } catch (const nlohmann::json::exception& error) {
      // A value of the wrong JSON type ends up here; the new message adds the file's name, which
      // the JSON library does not know.
      throw Korvel::DecodingError("the device settings " + file + ": " + error.what());
    }
  }
  if (options.versionCode) device.versionCode = *options.versionCode;
  Engine::Device::Configure(device);
  if (!dataPath.empty()) Engine::Application::SetPersistentDataPath(dataPath);
}

// One process at a time uses a device folder: a second one would take the first one's downloads
// for leftovers and write over its preferences.
std::unique_ptr<Korvel::FolderLock> OwnDeviceFolder() {
  const std::string folder = Engine::Application::persistentDataPath();
  std::unique_ptr<Korvel::FolderLock> lock = Korvel::FolderLock::Acquire(fs::path(folder));
  if (!lock) {
    throw Korvel::InvalidOperationError("the device folder " + folder +
                                        " is in use by another process; one client at a time may use a device "
                                        "folder (end the other one, or give this one another --data-dir)");
  }
  return lock;
}

int FrameRate(const ShellOptions& options) {
  if (options.frameRate) return *options.frameRate;
  if (auto setting = Korvel::DeploymentSettings::FindJson("shell.frame_rate")) {
    if (setting->is_number_integer() && setting->get<int>() >= 0) return setting->get<int>();
    throw Korvel::DecodingError(Korvel::SettingProblem("shell.frame_rate", "must be a whole number, 0 or more"));
  }
  return Engine::FrameLoop::kDefaultFrameRate;
}

fs::path ScenePath(const ShellOptions& options, const fs::path& resources) {
  // A slash or the ending .json marks a path, used as given. Anything else is a name inside the
  // resources folder: "Start" becomes Start.scene.json there.
  if (options.scene.find('/') != std::string::npos || options.scene.ends_with(".json")) return options.scene;
  return resources / (options.scene + ".scene.json");
}

// Which component types a scene document names, depth first.
std::vector<std::string> ComponentTypes(const nlohmann::json& scene) {
  std::vector<std::string> types;
  FindComponent(scene, [&types](const nlohmann::json& component) {
    if (const std::string* type = TypeOf(component)) types.push_back(*type);
    return false;
  });
  return types;
}

// On a terminal, keys count as typed without Enter and are not echoed; restored at the end.
class SingleKeyInput {
 public:
  explicit SingleKeyInput(int fd) : fd_(fd) {
    // For a pipe, a file or a closed input nothing is changed, and active_ stays false so that the
    // destructor leaves the descriptor alone as well.
    if (fd_ < 0 || ::isatty(fd_) == 0 || ::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    // Only line buffering and echo go. Signal keys stay enabled, so Ctrl-C still arrives as SIGINT
    // and takes the route through OnStopSignal.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both values 0 a read returns at once, even when no key is waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~SingleKeyInput() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  SingleKeyInput(const SingleKeyInput&) = delete;
  SingleKeyInput& operator=(const SingleKeyInput&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

// RunShell demands each of these twice over: in the scene document and in the component registry.
const std::vector<std::string>& RequiredStartComponents() {
  static const std::vector<std::string> required = {"ClientManager", "QuickSdkEventHandle", "LoadDll"};
  return required;
}

std::vector<MissingSetting> MissingDeploymentSettings(const nlohmann::json& scene) {
  namespace Keys = Korvel::SettingKeys;
  std::vector<MissingSetting> missing;
  auto need = [&](std::string_view key, std::string_view use) {
    if (!Korvel::DeploymentSettings::Find(key)) missing.push_back({std::string(key), std::string(use)});
  };
  need(Keys::AesKey, "the AES key of the version check, Base64 of 32 bytes");
  need(Keys::AesIv, "the AES IV of the version check, Base64 of 16 bytes");
  const nlohmann::json* launcher = FirstComponentOfType(scene, "LoadDll");
  if (launcher == nullptr) return missing;
  const nlohmann::json* fields = nullptr;
  if (auto found = launcher->find("fields"); found != launcher->end() && found->is_object()) fields = &*found;
  auto field = [fields](const char* name) {
    return fields != nullptr ? fields->value(name, nlohmann::json()) : nlohmann::json();
  };
  const nlohmann::json mode = field("PlayMode");
  const auto playMode = static_cast<Korvel::Assets::PlayMode>(mode.is_number_integer() ? mode.get<int>() : 0);
  auto named = [&](const char* name) {
    const nlohmann::json host = field(name);
    return host.is_string() && !host.get_ref<const std::string&>().empty();
  };
  for (const auto& setting :
       LoadDll::NeededContentSettings(playMode, named("DefaultHostServer"), named("FallbackHostServer"))) {
    need(setting.key, setting.use);
  }
  return missing;
}

std::string MissingSettingMessage(const MissingSetting& missing) {
  return Korvel::DeploymentSettings::MissingMessage(missing.key, missing.use);
}

bool ParseSceneField(const std::string& text, nlohmann::json& into) {
  const std::size_t dot = text.find('.');
  const std::size_t equals = text.find('=');
  if (dot == std::string::npos || equals == std::string::npos || dot == 0 || equals < dot + 2) return false;
  const std::string type = text.substr(0, dot);
  const std::string field = text.substr(dot + 1, equals - dot - 1);
  const std::string valueText = text.substr(equals + 1);
  nlohmann::json value = Korvel::ParseJsonOrDiscarded(valueText);
  into[type][field] = value.is_discarded() ? nlohmann::json(valueText) : value;
  return true;
}

std::vector<std::string> ApplySceneFields(nlohmann::json& scene, const nlohmann::json& fieldsByType) {
  std::vector<std::string> missing;
  if (!fieldsByType.is_object()) return missing;
  for (const auto& [type, fields] : fieldsByType.items()) {
    nlohmann::json* component = FirstComponentOfType(scene, type);
    if (component == nullptr) {
      missing.push_back(type);
      continue;
    }
    for (const auto& [name, value] : fields.items()) (*component)["fields"][name] = value;
  }
  return missing;
}

namespace {

// What the start-up has ready before the scene starts.
struct PreparedStart {
  nlohmann::json scene;  // with its field overrides
  int frameRate = Engine::FrameLoop::kDefaultFrameRate;
  std::unique_ptr<Korvel::FolderLock> deviceFolder;
};

// Settings the start-up cannot use, one line each.
struct StartProblems : std::runtime_error {
  explicit StartProblems(std::vector<std::string> problems)
      : std::runtime_error(problems.front()), lines(std::move(problems)) {}
  std::vector<std::string> lines;
};

// Reads the settings and the device, takes the device folder, finds the resources and reads the
// start scene with its field overrides. Throws at the first problem (`StartProblems` for several
// at once).
PreparedStart PrepareStart(const ShellOptions& options) {
  PreparedStart start;
  if (!options.settingsFile.empty()) Korvel::DeploymentSettings::LoadFile(options.settingsFile);
  (void)Korvel::DeploymentSettings::Find("shell.frame_rate");  // reads KORVEL_SETTINGS now, so errors show here
  start.frameRate = FrameRate(options);
  // Checked before anything uses them: a wrong key or CA file would only show as a failed
  // request later.
  std::vector<std::string> problems = Korvel::CipherSettingProblems();
  if (std::optional<std::string> caFile = Engine::CaFileProblem()) problems.push_back(*std::move(caFile));
  if (!problems.empty()) throw StartProblems(std::move(problems));
  // The pair shared with the game server backs the connection runtime's cipher defaults.
  auto key = Korvel::DeploymentSettings::Find(Korvel::SettingKeys::AesKey);
  auto iv = Korvel::DeploymentSettings::Find(Korvel::SettingKeys::AesIv);
  if (key && iv) Korvel::Runtime::CipherSettings::Install({*key, *iv});
  ConfigureDevice(options);
  start.deviceFolder = OwnDeviceFolder();
  if (!options.channelFile.empty()) ::setenv("KORVEL_CHANNEL_SETTINGS", options.channelFile.c_str(), 1);
  // The channel SDK reads its settings when first used: a file it could not read is said now.
  if (const char* channel = std::getenv("KORVEL_CHANNEL_SETTINGS"); channel != nullptr && *channel != '\0') {
    (void)Korvel::ReadRegularFile(channel, "channel settings");
  }

  const fs::path resources = options.resourcesDir.empty() ? DefaultResourcesFolder() : fs::path(options.resourcesDir);
  if (!fs::is_directory(resources)) throw Korvel::ArgumentError("no resources folder at " + resources.string());
  Engine::Resources::AddSearchPath(resources.string());
  Engine::SceneManager::AddSearchPath(resources.string());
  AddUiToolkitSearchPath(resources.string());

  start.scene = ReadJsonFile(ScenePath(options, resources), "start scene");
  nlohmann::json fields = nlohmann::json::object();
  if (auto fromSettings = Korvel::DeploymentSettings::FindJson("shell.scene_fields")) {
    if (!fromSettings->is_object()) throw Korvel::ArgumentError("the setting shell.scene_fields must be a JSON object");
    fields = *fromSettings;
  }
  for (const auto& field : options.sceneFields) {
    if (!ParseSceneField(field, fields)) {
      throw Korvel::ArgumentError("a scene field is written Type.field=value, not " + field);
    }
  }
  std::vector<std::string> missing = ApplySceneFields(start.scene, fields);
  if (!missing.empty()) {
    throw Korvel::ArgumentError("the start scene has no " + missing.front() + " component for the given fields");
  }
  return start;
}

// What keeps the start scene from running, one line each; none when it may run.
std::vector<std::string> CheckStart(const ShellOptions& options, const nlohmann::json& scene) {
  // The start-up needs its three components; say plainly which ones this build lacks.
  const std::vector<std::string> types = ComponentTypes(scene);
  for (const auto& required : RequiredStartComponents()) {
    if (std::find(types.begin(), types.end(), required) == types.end()) {
      return {"the start scene holds no " + required + " component"};
    }
    if (!Engine::ComponentRegistry::Has(required)) {
      return {"this build has no component type " + required + " yet, so the start scene cannot run"};
    }
  }
  // Checked before the scene starts: without them the start-up would wait on its first screen.
  if (options.loadOnly) return {};
  std::vector<std::string> problems;
  for (const auto& setting : MissingDeploymentSettings(scene)) problems.push_back(MissingSettingMessage(setting));
  return problems;
}

// Loads the start scene and runs the frame loop with the terminal UI until the application quits,
// a signal or the time limit ends it, or the start-up stops where nobody can answer. Returns the
// exit status.
int RunStart(const ShellOptions& options, const PreparedStart& start, std::ostream& out, int keys,
             bool outIsTerminal) {
  InputWatch::ClearStopSignal();

  TerminalPresenter presenter(out, outIsTerminal);
  ErrorStream errors(std::cerr, presenter);
  struct EchoToErrors {
    explicit EchoToErrors(std::ostream* stream) { Engine::Debug::SetEcho(stream); }
    ~EchoToErrors() { Engine::Debug::SetEcho(&std::cerr); }
  } echo(outIsTerminal ? static_cast<std::ostream*>(&errors) : &std::cerr);
  // Nobody can answer a failure dialog when the keys do not come from a terminal, or with --yes.
  StopReports stops(errors, options.answerYes || keys < 0 || ::isatty(keys) == 0);
  presenter.AddSource(std::make_unique<EngineUiSource>());
  AddUiToolkitSources(presenter);
  presenter.SetAnswerQuestions(options.answerYes);
  const Subscription transfer(LaunchReports::DownloadProgressed,
                              [&presenter](const Korvel::Assets::DownloadProgress& progress) {
                                presenter.ReportTransfer(progress.currentDownloadBytes, progress.totalDownloadBytes);
                              });
  // The loading view says which step the start-up is at whenever nothing lies over it; the
  // launcher itself leaves the view alone.
  const Subscription tip(LaunchReports::StepBegan, [](LaunchReports::Step step) { ShowLoadingTip(TipPage(step)); });

  try {
    Engine::SceneManager::LoadSceneFromJson(options.scene, start.scene);
  } catch (const std::exception& error) {
    std::cerr << "korvel-shell: the start scene cannot be loaded: " << error.what() << "\n";
    return kStartupFailed;
  }

  int status = kQuit;
  SingleKeyInput singleKeys(keys);
  InputWatch input(keys);  // wakes the loop for keys and stop signals
  Engine::FrameLoop loop;
  loop.frameRate = start.frameRate;
  loop.afterFrame = [&] {
    presenter.Present();
    for (const char key : input.TakeKeys()) presenter.Press(key);
    if (presenter.AnswerQuestion()) presenter.Present();
    if (const int signal = InputWatch::StopSignal(); signal != 0) {
      status = signal == SIGINT ? kInterrupted : kTerminated;
      Engine::Application::Quit();
    } else if (stops.endNow()) {
      status = kStopped;
      Engine::Application::Quit();
    } else if (options.loadOnly) {
      // A mark through the same log road the game's own lines take, so a start-up can be timed
      // against this one to a line alike.
      Engine::Debug::Log("korvel-shell: start scene's first frame");
      Engine::Application::Quit();
    }
  };
  loop.timeLimit = options.timeLimit;
  loop.onTimeLimit = [&status] {
    std::cerr << "korvel-shell: the time limit passed before the application quit\n";
    status = kTimeLimit;
  };
  Engine::Player::Run(loop);
  if (status == kQuit && stops.stopped()) status = kStopped;  // quit from a failure dialog
  if (const int signal = InputWatch::StopSignal(); status == kQuit && signal != 0) {
    status = signal == SIGINT ? kInterrupted : kTerminated;
  }
  out << std::flush;
  Engine::Player::Reset();  // every object goes while the code behind it is still loaded
  return status;
}

}  // namespace

int RunShell(const ShellOptions& options, std::ostream& out, int keys, bool outIsTerminal) {
  auto fail = [](const std::string& message) {
    std::cerr << "korvel-shell: " << message << "\n";
    return kStartupFailed;
  };
  PreparedStart start;
  std::vector<std::string> problems;
  try {
    start = PrepareStart(options);
    problems = CheckStart(options, start.scene);
  } catch (const StartProblems& error) {
    problems = error.lines;
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  for (const auto& problem : problems) fail(problem);
  if (!problems.empty()) return kStartupFailed;
  return RunStart(options, start, out, keys, outIsTerminal);
}

}  // namespace Shell
