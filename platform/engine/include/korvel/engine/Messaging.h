#pragma once

#include <string>

namespace Engine {

/// Delivers a text message to a scene object by name on a later frame: at the start of the next
/// frame the first active object called `objectName` has `method` called, with `text`, on each
/// of its components that declared it (`Component::DeclareMethod`). No such object logs a
/// warning; an object without the method ignores the message. This is how platform plug-ins
/// (the channel SDK's device side, for instance) call back into the scene.
///
/// Thread: any thread.
void SendMessageToObject(std::string objectName, std::string method, std::string text);

}  // namespace Engine
