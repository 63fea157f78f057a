/*
 * Imitates the few Java objects reachable through the Android bridge, answering from one
 * process-wide settings record. Constructing the player class yields an activity, the activity
 * yields a package manager, and that yields the package info; each is a plain object filled with
 * named fields and closures. Unknown names raise `AndroidJavaException` with the Java exception's
 * class name at the front of the message.
 */
#include "korvel/engine/Android.h"

namespace Engine {

namespace {
DeviceSettings& Settings() {
  static DeviceSettings settings;
  return settings;
}

JavaObject MakePackageInfo(const std::string& package) {
  const auto& settings = Device::settings();
  if (package != settings.packageName) {
    throw AndroidJavaException("android.content.pm.PackageManager$NameNotFoundException: " + package);
  }
  auto info = std::make_shared<AndroidJavaObject>("android.content.pm.PackageInfo");
  info->DefineField("packageName", settings.packageName);
  info->DefineField("versionCode", settings.versionCode);
  info->DefineField("versionName", settings.versionName);
  return info;
}

// The closures capture nothing and read the settings when called, so an activity obtained before
// `Device::Configure` reports the new package name afterwards.
JavaObject MakeActivity() {
  auto activity = std::make_shared<AndroidJavaObject>("android.app.Activity");
  activity->DefineMethod("getPackageName",
                         [](const std::vector<JavaValue>&) -> JavaValue { return Device::settings().packageName; });
  activity->DefineMethod("getPackageManager", [](const std::vector<JavaValue>&) -> JavaValue {
    auto manager = std::make_shared<AndroidJavaObject>("android.content.pm.PackageManager");
    manager->DefineMethod("getPackageInfo", [](const std::vector<JavaValue>& args) -> JavaValue {
      // Only the first argument is checked and used; further ones are ignored.
      if (args.empty() || !std::holds_alternative<std::string>(args[0])) {
        throw AndroidJavaException("java.lang.NoSuchMethodError: getPackageInfo needs a package name");
      }
      return MakePackageInfo(std::get<std::string>(args[0]));
    });
    return manager;
  });
  return activity;
}
}  // namespace

const DeviceSettings& Device::settings() { return Settings(); }

// Replaces the whole record, so a field left at its default in `settings` loses its earlier value.
// References from `Device::settings()` stay valid and show the new values.
void Device::Configure(DeviceSettings settings) { Settings() = std::move(settings); }

JavaValue AndroidJavaObject::CallMethod(const std::string& method, const std::vector<JavaValue>& args) {
  auto it = methods_.find(method);
  if (it == methods_.end())
    throw AndroidJavaException("java.lang.NoSuchMethodError: no method " + method + " in " + class_name_);
  return it->second(args);
}

JavaValue AndroidJavaObject::GetField(const std::string& field) const {
  auto it = fields_.find(field);
  if (it == fields_.end())
    throw AndroidJavaException("java.lang.NoSuchFieldError: no field " + field + " in " + class_name_);
  return it->second;
}

AndroidJavaClass::AndroidJavaClass(const std::string& className) : AndroidJavaObject(className) {
  if (className == PlayerClassName) {
    DefineField("currentActivity", MakeActivity());
    return;
  }
  throw AndroidJavaException("java.lang.ClassNotFoundException: " + className);
}

}  // namespace Engine
