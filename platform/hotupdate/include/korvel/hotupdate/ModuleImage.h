#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Korvel::HotUpdate {

/// Why `bytes` are no module the dynamic loader of this process can map, or an empty text when
/// they are one: an ELF shared object (`ET_DYN`) of this machine's class, byte order and
/// architecture, whose program header table, section header table, and the file part of every
/// loadable (`PT_LOAD`) and dynamic (`PT_DYNAMIC`) segment lie within the bytes.
///
/// The loader maps segments straight from the file, so a segment that reaches past the end of a
/// short file is not refused: its first touch faults (SIGBUS) and ends the process. Checked
/// first, such a file is refused with a text beginning "truncated".
///
/// Reads the ELF header, the program headers (at most 65535) and at most one section header,
/// each once; every bound is checked without overflow. Pure; any thread.
[[nodiscard]] std::string ModuleImageProblem(std::span<const std::uint8_t> bytes);

}  // namespace Korvel::HotUpdate
