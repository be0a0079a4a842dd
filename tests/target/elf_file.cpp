#include "elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace {

struct ElfHandle {
    int fd = -1;
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf != nullptr)
            elf_end(elf);
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

ElfFile::ElfFile(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw std::runtime_error("libelf cannot be initialised");
    }
    ElfHandle h;
    h.fd = open(path.c_str(), O_RDONLY);
    if (h.fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
    if (h.elf == nullptr || elf_kind(h.elf) != ELF_K_ELF) {
        throw std::runtime_error(path + " is not an ELF file");
    }
    GElf_Ehdr header;
    if (gelf_getehdr(h.elf, &header) == nullptr) {
        throw std::runtime_error(path + ": no ELF header");
    }
    machine_ = header.e_machine;

    std::size_t stringIndex = 0;
    if (elf_getshdrstrndx(h.elf, &stringIndex) != 0) {
        throw std::runtime_error(path + ": no section name table");
    }
    for (Elf_Scn* scn = elf_nextscn(h.elf, nullptr); scn != nullptr;
         scn = elf_nextscn(h.elf, scn)) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr) {
            throw std::runtime_error(path + ": unreadable section header");
        }
        ElfSection s;
        const char* name = elf_strptr(h.elf, stringIndex, shdr.sh_name);
        s.name = name != nullptr ? name : "";
        s.address = static_cast<std::uint32_t>(shdr.sh_addr);
        s.size = static_cast<std::uint32_t>(shdr.sh_size);
        s.type = shdr.sh_type;
        if (shdr.sh_type != SHT_NOBITS) {
            Elf_Data* data = elf_getdata(scn, nullptr);
            if (data != nullptr && data->d_buf != nullptr) {
                const auto* p = static_cast<const std::uint8_t*>(data->d_buf);
                s.bytes.assign(p, p + data->d_size);
            }
        }
        if (shdr.sh_type == SHT_SYMTAB) {
            Elf_Data* data = elf_getdata(scn, nullptr);
            const std::size_t count = shdr.sh_entsize != 0 ? shdr.sh_size / shdr.sh_entsize : 0;
            for (std::size_t i = 0; i < count; ++i) {
                GElf_Sym sym;
                if (data == nullptr || gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                    throw std::runtime_error(path + ": unreadable symbol table");
                }
                const char* symName = elf_strptr(h.elf, shdr.sh_link, sym.st_name);
                if (symName != nullptr && *symName != '\0') {
                    symbols_[symName] = {static_cast<std::uint32_t>(sym.st_value),
                                         static_cast<std::uint32_t>(sym.st_size),
                                         static_cast<unsigned>(GELF_ST_TYPE(sym.st_info))};
                }
            }
        }
        sections_.push_back(std::move(s));
    }

    std::size_t phnum = 0;
    if (elf_getphdrnum(h.elf, &phnum) != 0) {
        throw std::runtime_error(path + ": unreadable program headers");
    }
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr phdr;
        if (gelf_getphdr(h.elf, static_cast<int>(i), &phdr) == nullptr) {
            throw std::runtime_error(path + ": unreadable program header");
        }
        if (phdr.p_type == PT_LOAD) {
            segments_.push_back({static_cast<std::uint32_t>(phdr.p_vaddr),
                                 static_cast<std::uint32_t>(phdr.p_paddr),
                                 static_cast<std::uint32_t>(phdr.p_filesz),
                                 static_cast<std::uint32_t>(phdr.p_memsz)});
        }
    }
}

const ElfSection* ElfFile::section(const std::string& name) const {
    for (const auto& s : sections_) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

std::optional<ElfSymbol> ElfFile::symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::uint32_t> ElfFile::word(std::uint32_t address) const {
    for (const auto& s : sections_) {
        // Measured from the section's start, so that no sum can wrap at the top of memory.
        const std::size_t at = address - s.address;
        if (s.type == SHT_PROGBITS && s.address != 0 && address >= s.address &&
            s.bytes.size() >= 4 && at <= s.bytes.size() - 4) {
            const std::uint8_t* p = s.bytes.data() + at;
            return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                   std::uint32_t{p[3]} << 24;
        }
    }
    return std::nullopt;
}
