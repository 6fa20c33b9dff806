// Header names: the first record of each main input file names the fields,
// for FIELDS and @name.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "records/splitters.h"

namespace {

// Duplicate names are allowed (the first keeps the name) but worth a word.
void warn_of_duplicates(const std::vector<std::string>& names) {
    for (size_t i = 1; i < names.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (names[i] == names[j]) {
                // Searching j upwards finds the earliest holder, the one named_field_number
                // returns: for a,b,a this reports field 3 and says @ takes field 1.
                diag_warning("header names field %zu \"%s\" again: @ takes field %zu", i + 1,
                             names[i].c_str(), j + 1);
                break;
            }
}

// Without a FIELDS array nothing is stored; names at index 0 go in as element 1.
void fill_FIELDS(const std::vector<std::string>& names) {
    Node* fields = runtime().vars.FIELDS;
    if (!fields) return;
    uint32_t mark = array_refill_begin(fields, names.size());
    for (size_t i = 0; i < names.size(); ++i)
        array_refill_store(fields, i + 1, names[i].data(), names[i].size(), VF_FROM_INPUT);
    array_refill_end(fields, names.size(), mark);
}

} // namespace

void read_header_names(IOBUF* iop, int rs, int* errcode) {
    // Set before the read, so the mark stays even when the input is empty or the read fails.
    iop->io_bits |= IOP_NAMES_READ;
    FieldTable& f = runtime().fields;
    f.header_names.clear();
    // The count skips 0 when it wraps, so it is nonzero after any header read.
    if (++f.names_read == 0) f.names_read = 1;
    char* text;
    long len = get_a_record(&text, iop, rs, errcode);
    // An empty record (0) or end of input (-1) leaves no names, and FIELDS is still refilled
    // below, with zero elements.
    if (len > 0) {
        char* unquoted =
            static_cast<char*>(xmalloc(static_cast<size_t>(len) + 1, "header", "names"));
        char* cursor = unquoted;
        char* scan = text;
        split_csv(
            0, LONG_MAX, &scan, static_cast<size_t>(len), &cursor, runtime().modes.csv_in.separator,
            [&f](long, char* start, size_t length) { f.header_names.emplace_back(start, length); });
        // Each name was copied into its own string, so the scratch buffer can go.
        free(unquoted);
    }
    if (runtime().modes.lint) warn_of_duplicates(f.header_names);
    fill_FIELDS(f.header_names);
}

// Returns the 1-based number of the first field with this name, or -1; name needs no terminating
// NUL, as lengths are compared first.
long named_field_number(const char* name, size_t length) {
    if (!runtime().modes.csv_in.header)
        diag_fatal("@ names fields only with header names (-H, or header in the input mode)");
    FieldTable& f = runtime().fields;
    for (size_t i = 0; i < f.header_names.size(); ++i)
        if (f.header_names[i].size() == length &&
            memcmp(f.header_names[i].data(), name, length) == 0)
            return static_cast<long>(i + 1);
    if (runtime().modes.lint) {
        std::string unknown(name, length);
        // Each unknown name is warned of once, however often it is looked up.
        for (const std::string& warned : f.unknown_names_warned)
            if (warned == unknown) return -1;
        diag_warning("no field is named \"%s\": @ gives the empty field", unknown.c_str());
        f.unknown_names_warned.push_back(std::move(unknown));
    }
    return -1;
}
