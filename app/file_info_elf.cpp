// ReadFileVersion for ELF executables: the note "Kalvo" of type 1 that cmake/KalvoVersion.cmake puts in
// the section .note.kalvo.version, four 32-bit numbers in the file's own byte order.
#include "file_info.h"

#include <QFile>
#include <QSysInfo>
#include <cstring>
#include <elf.h>

namespace kalvo {
namespace {

constexpr char kNoteName[] = "Kalvo"; // with its terminating zero, as the note stores it
constexpr std::uint32_t kNoteType = 1;

// Every offset and size below comes from the file, so each read is checked against the mapped length.
class Bytes {
public:
    Bytes(const uchar* data, qint64 size) : data_(data), size_(static_cast<std::uint64_t>(size)) {}

    template <typename T> bool Read(std::uint64_t offset, T& out) const {
        if (offset > size_ || sizeof(T) > size_ - offset)
            return false;
        std::memcpy(&out, data_ + offset, sizeof(T));
        return true;
    }
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }
    const uchar* At(std::uint64_t offset) const { return data_ + offset; }

private:
    const uchar* data_;
    std::uint64_t size_;
};

// Notes are padded to 4 bytes, or to 8 in a section aligned to 8 (GNU property notes).
std::optional<FileVersion> FindNote(const Bytes& bytes, std::uint64_t offset, std::uint64_t size,
                                    std::uint64_t alignment) {
    const auto align = [alignment](std::uint64_t n) { return (n + alignment - 1) & ~(alignment - 1); };
    if (!bytes.Has(offset, size))
        return std::nullopt;
    const std::uint64_t end = offset + size;
    while (end - offset >= sizeof(Elf32_Nhdr)) {
        Elf32_Nhdr header{}; // the note header is three 32-bit words in both classes
        if (!bytes.Read(offset, header))
            return std::nullopt;
        const std::uint64_t name = offset + sizeof header;
        const std::uint64_t desc = name + align(header.n_namesz);
        const std::uint64_t next = desc + align(header.n_descsz);
        if (next > end)
            return std::nullopt;
        if (header.n_type == kNoteType && header.n_namesz == sizeof kNoteName &&
            std::memcmp(bytes.At(name), kNoteName, sizeof kNoteName) == 0 && header.n_descsz == 16) {
            FileVersion version{};
            for (std::size_t i = 0; i < version.size(); ++i) {
                std::uint32_t part = 0;
                if (!bytes.Read(desc + 4 * i, part) || part > 0xFFFF)
                    return std::nullopt;
                version[i] = static_cast<std::uint16_t>(part);
            }
            return version;
        }
        offset = next;
    }
    return std::nullopt;
}

template <typename Ehdr, typename Shdr> std::optional<FileVersion> FindInSections(const Bytes& bytes) {
    Ehdr header{};
    if (!bytes.Read(0, header) || header.e_shentsize != sizeof(Shdr))
        return std::nullopt;
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        Shdr section{};
        if (!bytes.Read(header.e_shoff + i * sizeof(Shdr), section))
            return std::nullopt;
        if (section.sh_type != SHT_NOTE)
            continue;
        if (const auto version =
                FindNote(bytes, section.sh_offset, section.sh_size, section.sh_addralign == 8 ? 8 : 4))
            return version;
    }
    return std::nullopt;
}

} // namespace

std::optional<FileVersion> ReadFileVersion(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() < EI_NIDENT)
        return std::nullopt;
    const uchar* data = file.map(0, file.size());
    if (data == nullptr)
        return std::nullopt;
    const Bytes bytes(data, file.size());
    if (std::memcmp(data, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    // Our own executables only: a file of the other byte order was not built for this machine.
    const int ownOrder = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    if (data[EI_DATA] != ownOrder)
        return std::nullopt;
    switch (data[EI_CLASS]) {
    case ELFCLASS64:
        return FindInSections<Elf64_Ehdr, Elf64_Shdr>(bytes);
    case ELFCLASS32:
        return FindInSections<Elf32_Ehdr, Elf32_Shdr>(bytes);
    default:
        return std::nullopt;
    }
}

} // namespace kalvo
