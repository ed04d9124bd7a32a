#include "sdk/dicom/DicomUtils.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::Dicom::Utils {

namespace {

constexpr std::size_t preambleLength = 128;
constexpr char magic[] = {'D', 'I', 'C', 'M'};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[std::size_t(month - 1)];
}

}    // namespace

bool hasDicomHeader(std::string const& path)
{
    // A plain read(2) loop: a stream would fill its buffer beyond the 132 bytes we look at, and a FIFO or a slow
    // network file must not be read further than that.
    int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return false;
    struct stat status = {};
    if (::fstat(file, &status) != 0 || S_ISDIR(status.st_mode))
    {
        ::close(file);
        return false;
    }
    // The non-blocking open only keeps a FIFO without writer from hanging; reads block as usual.
    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);

    std::array<char, preambleLength + sizeof(magic)> header{};
    std::size_t filled = 0;
    while (filled < header.size())
    {
        ssize_t const count = ::read(file, header.data() + filled, header.size() - filled);
        if (count <= 0)
            break;
        filled += std::size_t(count);
    }
    ::close(file);
    return filled == header.size() && std::memcmp(header.data() + preambleLength, magic, sizeof(magic)) == 0;
}

std::optional<Date> parseDICOMDate(std::string const& text)
{
    std::string::size_type end = text.find_last_not_of(std::string(" \0", 2));
    std::string const value = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    if (value.size() != 8)
        return std::nullopt;
    for (char c : value)
        if (c < '0' || c > '9')
            return std::nullopt;
    Date date;
    date.year = std::stoi(value.substr(0, 4));
    date.month = std::stoi(value.substr(4, 2));
    date.day = std::stoi(value.substr(6, 2));
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > daysInMonth(date.year, date.month))
        return std::nullopt;
    return date;
}

}    // namespace Ombrelix::Dicom::Utils
