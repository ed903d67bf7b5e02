/*
 * Turns an HRESULT into message text. The description is looked up by exact code in a fixed table
 * and joined with the hexadecimal code; a code the table lacks yields an empty description, and
 * the combined form then falls back to the number alone. The functions share no state beyond the
 * constant table.
 */
#include "platform/com/hresult.hpp"

#include <cstdio>

namespace vantorel::com {
namespace {

// Codes are kept unsigned so that failure values can be written as plain hexadecimal literals; as
// an HRESULT they would be negative.
struct Description {
    std::uint32_t code;
    const char* text;
};

// Our own short descriptions of the codes this system reports. The Media
// Foundation codes are listed here by value so that one table serves every
// layer, as the system's message table does on Windows.
constexpr Description kDescriptions[] = {
    {0x00000000, "The operation completed successfully"},
    {0x00000001, "The operation completed with a false result"},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80070002, "The system cannot find the file specified"},
    {0x80070003, "The system cannot find the path specified"},
    {0x80070005, "Access is denied"},
    {0x80070006, "The handle is invalid"},
    {0x80070008, "Not enough memory resources are available to process this command"},
    {0x8007000D, "The data is invalid"},
    {0x8007000E, "Not enough memory resources are available to complete this operation"},
    {0x80070057, "The parameter is incorrect"},
    {0x8007007A, "The data area passed to a system call is too small"},
    {0x800700B7, "Cannot create a file when that file already exists"},
    {0x800703F2, "The configuration registry key is invalid"},
    {0x80070492, "Element not found"},
    {0x8007065E, "Data of this type is not supported"},
    {0x80040110, "Class does not support aggregation"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040154, "Class not registered"},
    {0x800401F3, "Invalid class string"},
    {0x80020008, "Bad variable type"},
    {0xC00D36B0, "The media platform was not started"},
    {0xC00D36B1, "The buffer was too small to carry out the requested action"},
    {0xC00D36B2, "The request is invalid in the current state"},
    {0xC00D36B4, "The data specified for the media type is invalid, inconsistent, or not supported"},
    {0xC00D36B6, "The object is not initialized"},
    {0xC00D36B9, "There are no more media types"},
    {0xC00D36BA, "The requested service is not supported"},
    {0xC00D36BD, "The data is not of the expected type"},
    {0xC00D36C8, "The sample has no time stamp"},
    {0xC00D36C9, "The sample has no duration"},
    {0xC00D36D5, "The value was not found"},
    {0xC00D36DA, "A request is already pending on this object"},
    {0xC00D36E3, "The media platform version is not supported"},
    {0xC00D36E6, "The attribute was not found"},
    {0xC00D3E80, "No event is available"},
    {0xC00D3E82, "The state transition is not allowed"},
    {0xC00D3E85, "The object was shut down"},
    {0xC00D4A3E, "No sample is available in the allocator"},
};

}  // namespace

std::string hresult_code(HRESULT hr) {
    char buf[16];
    // The casts keep the bit pattern of a negative HRESULT: E_FAIL, -2147467259 as a signed
    // number, prints as 0x80004005. Ten characters and the NUL fit the 16-byte buffer.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
    return buf;
}

std::string hresult_description(HRESULT hr) {
    const auto code = static_cast<std::uint32_t>(hr);
    // A linear search, so the order of the table does not matter as long as each code appears
    // once.
    for (const auto& d : kDescriptions) {
        if (d.code == code) return d.text;
    }
    // Empty means "not listed", which hresult_text tests for; an entry with an empty text would
    // look the same as a missing one.
    return {};
}

std::string hresult_text(HRESULT hr) {
    std::string description = hresult_description(hr);
    if (description.empty()) return hresult_code(hr);
    // REGDB_E_CLASSNOTREG gives "Class not registered (0x80040154)", while STG_E_READFAULT, which
    // has no table entry, gives just "0x8003001E".
    return description + " (" + hresult_code(hr) + ")";
}

}  // namespace vantorel::com
