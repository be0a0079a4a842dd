#include "sim/board/elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace panelsim {

namespace {

// Closes the descriptor however the file's opening ends: a constructor that throws runs no
// destructor of its own, only those of the members it has built.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Owns the descriptor and the libelf handle of one open file.
class ElfFile {
  public:
    explicit ElfFile(const std::string& path) : fd_(open(path)) {
        // A directory opens, and libelf would call it an "invalid file descriptor".
        struct stat info {};
        if (::fstat(fd_.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
            fail("is a directory, not an ELF file");
        }
        elf_ = elf_begin(fd_.get(), ELF_C_READ, nullptr);
        if (elf_ == nullptr) {
            fail(std::string("not a readable ELF file (") + elf_errmsg(-1) + ")");
        }
    }
    // An image already in memory (the bytes are copied: libelf wants them writable).
    explicit ElfFile(std::span<const std::uint8_t> bytes)
        : fd_(-1), bytes_(bytes.begin(), bytes.end()) {
        if (elf_version(EV_CURRENT) == EV_NONE) {
            fail("libelf is unusable");
        }
        elf_ = elf_memory(bytes_.data(), bytes_.size());
        if (elf_ == nullptr) {
            fail(std::string("not a readable ELF file (") + elf_errmsg(-1) + ")");
        }
    }
    ~ElfFile() { elf_end(elf_); } // before the descriptor closes
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    Elf* get() const { return elf_; }
    // The caller names the file; the message says what is wrong with it.
    [[noreturn]] static void fail(const std::string& why) { throw ElfError(why); }

  private:
    static int open(const std::string& path) {
        if (elf_version(EV_CURRENT) == EV_NONE) {
            fail("libelf is unusable");
        }
        // Non-blocking: a FIFO without a writer must not hold the run.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            fail(std::string("cannot open: ") + std::strerror(errno));
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            ::close(fd);
            fail("not a regular file"); // a device such as /dev/zero would never end
        }
        return fd;
    }

    Descriptor fd_;
    std::vector<char> bytes_;
    Elf* elf_ = nullptr;
};

bool isMappingSymbol(const char* name) {
    // "$t", "$d", "$a" and their ".n" forms mark code and data inside sections.
    return name[0] == '$';
}

ElfImage parse(ElfFile& file) {
    Elf* elf = file.get();
    std::size_t rawSize = 0;
    const char* raw = elf_rawfile(elf, &rawSize);
    const bool magic =
        raw != nullptr && rawSize >= SELFMAG && std::memcmp(raw, ELFMAG, SELFMAG) == 0;
    if (!magic) {
        file.fail("not an ELF file");
    }
    if (elf_kind(elf) != ELF_K_ELF || rawSize < EI_NIDENT) {
        file.fail("truncated ELF header");
    }
    if (static_cast<unsigned char>(raw[EI_CLASS]) != ELFCLASS32) {
        file.fail("not a 32-bit ELF");
    }
    if (static_cast<unsigned char>(raw[EI_DATA]) != ELFDATA2LSB) {
        file.fail("not a little-endian ELF");
    }
    const Elf32_Ehdr* header = elf32_getehdr(elf);
    if (header == nullptr) {
        file.fail(std::string("truncated or damaged ELF header (") + elf_errmsg(-1) + ")");
    }
    if (header->e_machine != EM_ARM) {
        file.fail("not an ARM ELF (machine " + std::to_string(header->e_machine) + ")");
    }
    if (header->e_type != ET_EXEC) {
        file.fail("not an executable ELF (an object file or library?)");
    }

    ElfImage image;
    image.entry = header->e_entry;

    std::size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0) {
        file.fail(std::string("damaged program headers (") + elf_errmsg(-1) + ")");
    }
    // Copied out of the file: nothing makes the table's offset a multiple of its alignment.
    if (count > 0 && header->e_phentsize != sizeof(Elf32_Phdr)) {
        file.fail("program headers of " + std::to_string(header->e_phentsize) +
                  " bytes instead of " + std::to_string(sizeof(Elf32_Phdr)));
    }
    if (std::uint64_t{header->e_phoff} + std::uint64_t{count} * sizeof(Elf32_Phdr) > rawSize) {
        file.fail("truncated program headers");
    }
    for (std::size_t i = 0; i < count; ++i) {
        Elf32_Phdr p;
        std::memcpy(&p, raw + header->e_phoff + i * sizeof(Elf32_Phdr), sizeof p);
        if (p.p_type != PT_LOAD || p.p_memsz == 0) {
            continue;
        }
        if (p.p_filesz > p.p_memsz) {
            file.fail("segment " + std::to_string(i) + " has more file bytes than memory");
        }
        if (std::uint64_t{p.p_offset} + p.p_filesz > rawSize) {
            file.fail("truncated: segment " + std::to_string(i) + " runs past the end of the file");
        }
        ElfSegment segment;
        segment.loadAddress = p.p_paddr;
        segment.runAddress = p.p_vaddr;
        segment.memorySize = p.p_memsz;
        segment.executable = (p.p_flags & PF_X) != 0;
        segment.bytes.assign(raw + p.p_offset, raw + p.p_offset + p.p_filesz);
        image.segments.push_back(std::move(segment));
    }
    if (image.segments.empty()) {
        file.fail("no loadable segments");
    }

    bool haveSymbols = false;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
         section = elf_nextscn(elf, section)) {
        GElf_Shdr sh;
        if (gelf_getshdr(section, &sh) == nullptr || sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || sh.sh_entsize == 0) {
            file.fail(std::string("truncated symbol table (") + elf_errmsg(-1) + ")");
        }
        haveSymbols = true;
        const std::size_t n = sh.sh_size / sh.sh_entsize;
        for (std::size_t k = 0; k < n; ++k) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(k), &sym) == nullptr) {
                file.fail("damaged symbol table");
            }
            const int type = GELF_ST_TYPE(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE || sym.st_shndx == SHN_UNDEF) {
                continue;
            }
            const char* name = elf_strptr(elf, sh.sh_link, sym.st_name);
            if (name == nullptr || name[0] == '\0' || isMappingSymbol(name)) {
                continue;
            }
            Symbol s;
            s.name = name;
            s.function = type == STT_FUNC;
            s.address = static_cast<GuestAddress>(s.function ? (sym.st_value & ~1u) : sym.st_value);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            s.global = GELF_ST_BIND(sym.st_info) != STB_LOCAL;
            image.symbols.add(std::move(s));
        }
    }
    if (!haveSymbols) {
        file.fail("no symbol table (stripped?)");
    }
    return image;
}

} // namespace

ElfImage ElfImage::read(const std::string& path) {
    ElfFile file(path);
    ElfImage image = parse(file);
    image.path = path;
    return image;
}

ElfImage ElfImage::fromMemory(std::span<const std::uint8_t> bytes) {
    ElfFile file(bytes);
    return parse(file);
}

} // namespace panelsim
