#include "korvel/hotupdate/ModuleImage.h"

#include <elf.h>

#include <cstring>
#include <string_view>

namespace Korvel::HotUpdate {
namespace {

static_assert(sizeof(void*) == 8, "game modules are 64-bit ELF shared objects");
using Header = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using SectionHeader = Elf64_Shdr;
constexpr unsigned char kClass = ELFCLASS64;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
#else
#error "name this machine's ELF machine number"
#endif

// True when `length` bytes from `offset` lie within `size` bytes.
constexpr bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

template <class T>
T ReadAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string PastTheEnd(std::string_view what, std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // offset + length may not fit: say where it starts and how long it is.
  return "truncated: " + std::string(what) + " (" + Number(length) + " bytes from byte " + Number(offset) +
         ") reaches past the end of the file's " + Number(size) + " bytes";
}

std::string CheckSegments(std::span<const std::uint8_t> bytes, const Header& header) {
  const std::uint64_t size = bytes.size();
  int loadable = 0;
  int dynamic = 0;
  for (std::uint64_t index = 0; index < header.e_phnum; ++index) {
    const auto segment = ReadAt<ProgramHeader>(bytes, header.e_phoff + index * sizeof(ProgramHeader));
    if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC) continue;
    const bool load = segment.p_type == PT_LOAD;
    const std::string what = std::string(load ? "loadable" : "dynamic") + " segment " + Number(index);
    if (!Within(segment.p_offset, segment.p_filesz, size)) {
      return PastTheEnd(what, segment.p_offset, segment.p_filesz, size);
    }
    if (!load) {
      ++dynamic;
      continue;
    }
    ++loadable;
    if (segment.p_filesz > segment.p_memsz) return "malformed: " + what + " holds more bytes than it maps";
    const std::uint64_t align = segment.p_align;
    if (align > 1 && ((align & (align - 1)) != 0 || segment.p_offset % align != segment.p_vaddr % align)) {
      return "malformed: " + what + " is not aligned as it says";
    }
  }
  if (loadable == 0) return "no loadable segment";
  if (dynamic == 0) return "no dynamic segment";
  return {};
}

std::string CheckSectionTable(std::span<const std::uint8_t> bytes, const Header& header) {
  const std::uint64_t size = bytes.size();
  if (header.e_shoff == 0 && header.e_shnum == 0) return {};  // none: the loader needs none
  if (header.e_shentsize != sizeof(SectionHeader)) {
    return "malformed: section headers of " + Number(header.e_shentsize) + " bytes";
  }
  std::uint64_t count = header.e_shnum;
  if (count == 0) {
    // More than 0xff00 sections: the count stands in the first section header.
    if (!Within(header.e_shoff, sizeof(SectionHeader), size)) {
      return PastTheEnd("the section header table", header.e_shoff, sizeof(SectionHeader), size);
    }
    count = ReadAt<SectionHeader>(bytes, header.e_shoff).sh_size;
    if (count == 0) return "malformed: a section header table without a count";
    if (count > size / sizeof(SectionHeader)) {
      return "truncated: the section header table counts " + Number(count) + " sections, more than the file holds";
    }
  }
  if (!Within(header.e_shoff, count * sizeof(SectionHeader), size)) {
    return PastTheEnd("the section header table", header.e_shoff, count * sizeof(SectionHeader), size);
  }
  return {};
}

}  // namespace

std::string ModuleImageProblem(std::span<const std::uint8_t> bytes) {
  const std::uint64_t size = bytes.size();
  if (size < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return "not an ELF shared object";
  if (bytes[EI_CLASS] != kClass) return "not a 64-bit ELF file";
  if (bytes[EI_DATA] != kByteOrder) return "an ELF file of the other byte order";
  if (bytes[EI_VERSION] != EV_CURRENT) return "an ELF file of unknown version " + Number(bytes[EI_VERSION]);
  if (size < sizeof(Header)) return PastTheEnd("the ELF header", 0, sizeof(Header), size);

  const auto header = ReadAt<Header>(bytes, 0);
  if (header.e_type != ET_DYN) return "not a shared object (ELF type " + Number(header.e_type) + ")";
  if (header.e_machine != kMachine) {
    return "built for another machine (ELF machine " + Number(header.e_machine) + ", this one is " + Number(kMachine) +
           ")";
  }
  if (header.e_version != EV_CURRENT || header.e_ehsize != sizeof(Header)) return "malformed: the ELF header";
  if (header.e_phnum == 0) return "no program headers";
  if (header.e_phnum == PN_XNUM) return "malformed: too many program headers";
  if (header.e_phentsize != sizeof(ProgramHeader)) {
    return "malformed: program headers of " + Number(header.e_phentsize) + " bytes";
  }
  const std::uint64_t table = std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  if (!Within(header.e_phoff, table, size)) return PastTheEnd("the program header table", header.e_phoff, table, size);
  if (std::string problem = CheckSectionTable(bytes, header); !problem.empty()) return problem;
  return CheckSegments(bytes, header);
}

}  // namespace Korvel::HotUpdate
