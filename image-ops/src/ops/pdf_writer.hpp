// The objects of a PDF file as they are written: where each begins, for the cross-reference
// table at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/file_io.hpp"

namespace pixmarl {

struct PdfWriter {
    io::ByteSink& out;
    std::vector<std::uint64_t> offsets{0, 0};  // object n begins at offsets[n - 1]
};

// Records where object n begins and writes "{n} 0 obj\n".
void pdf_begin_object(PdfWriter& writer, std::uint32_t n);

// "{n} 0 R" for each number.
std::vector<std::string> pdf_object_refs(const std::vector<std::uint32_t>& numbers);

}  // namespace pixmarl
