// Feeds arbitrary bytes to the check that stands before the dynamic loader. It must never read
// outside the bytes (the sanitizer watches), and what it accepts must be what the loader can map
// without reading past the end: an ELF shared object of this machine whose header tables and
// every loadable and dynamic segment lie within the bytes, as recomputed here with 128-bit sums.
// Cut short before the end of what it names, an accepted image must be refused as truncated.
#include <elf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "FuzzCheck.h"
#include "korvel/hotupdate/ModuleImage.h"

namespace {

using Korvel::Fuzz::Check;
using Korvel::HotUpdate::ModuleImageProblem;
using Wide = unsigned __int128;

template <class T>
T At(const std::uint8_t* data, Wide offset) {
  T value;
  std::memcpy(&value, data + static_cast<std::size_t>(offset), sizeof value);
  return value;
}

// The end of the furthest thing an accepted image names, checked to lie within `size`.
Wide CheckedEnd(const std::uint8_t* data, std::size_t size) {
  Check(size >= sizeof(Elf64_Ehdr) && std::memcmp(data, ELFMAG, SELFMAG) == 0);
  const auto header = At<Elf64_Ehdr>(data, 0);
  Check(data[EI_CLASS] == ELFCLASS64 && header.e_type == ET_DYN && header.e_phnum > 0);
  Check(header.e_phentsize == sizeof(Elf64_Phdr));
  Wide end = sizeof(Elf64_Ehdr);
  const Wide table = Wide{header.e_phoff} + Wide{header.e_phnum} * sizeof(Elf64_Phdr);
  Check(table <= size);
  end = std::max(end, table);
  if (header.e_shoff != 0 || header.e_shnum != 0) {
    Wide count = header.e_shnum;
    if (count == 0) {
      Check(Wide{header.e_shoff} + sizeof(Elf64_Shdr) <= size);
      count = At<Elf64_Shdr>(data, header.e_shoff).sh_size;
    }
    const Wide sections = Wide{header.e_shoff} + count * sizeof(Elf64_Shdr);
    Check(sections <= size);
    end = std::max(end, sections);
  }
  bool loadable = false;
  for (Wide index = 0; index < header.e_phnum; ++index) {
    const auto segment = At<Elf64_Phdr>(data, header.e_phoff + index * sizeof(Elf64_Phdr));
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    loadable = loadable || segment.p_type == PT_LOAD;
    const Wide segmentEnd = Wide{segment.p_offset} + segment.p_filesz;
    Check(segmentEnd <= size);
    end = std::max(end, segmentEnd);
  }
  Check(loadable);
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string problem = ModuleImageProblem(bytes);
  Check(problem == ModuleImageProblem(bytes));
  if (!problem.empty()) return 0;
  const Wide end = CheckedEnd(data, size);
  const std::string shorter = ModuleImageProblem(bytes.first(static_cast<std::size_t>(end) - 1));
  Check(shorter.rfind("truncated", 0) == 0);
  return 0;
}
