// The record reader and the field splitters: get_a_record over a fuzzed
// buffer with a fuzzed RS and FS (or FIELDWIDTHS), each record installed as
// $0 and split, with field and NF assignments that rebuild $0.
//
// Input: a settings byte (bits 0-1 the source: in-memory text, a regular
// file or a pipe; bits 2-4 the charset; bit 5 FIELDWIDTHS instead of FS;
// bit 6 assign to fields; bit 7 compat mode), the RS length byte and RS, the
// FS length byte and FS (the top bit of each length byte is not part of
// it; for FS it sets IGNORECASE), then the data.  A bad FS regexp is fatal by design
// and is caught by the fatal trap.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "mbchar/mbchar.h"
#include "records/records.h"
#include "startup/startup.h"

namespace {

constexpr size_t pipe_capacity = 60000; // below the 64 KiB a pipe holds

std::string take(fuzz::InputReader& in) {
    size_t n = in.byte() & 0x7f;
    if (n > in.size) n = in.size;
    std::string s(reinterpret_cast<const char*>(in.data), n);
    in.data += n;
    in.size -= n;
    return s;
}

void assign(Node* var, const std::string& text, void (*hook)()) {
    release_node(var->left);
    var->left = make_str_node(text.data(), text.size(), 0);
    hook();
}

// Reads every byte of the value's text, so that the sanitizer sees a text
// that is not all there.
void check_value(Node* v) {
    v = value_string(v);
    volatile unsigned char sum = 0;
    for (size_t i = 0; i < v->str_len; ++i)
        sum = static_cast<unsigned char>(sum + v->stptr[i]);
}

// Reads the fields, now and then assigns one and reads $0 back.
void exercise_fields(bool assign_fields, unsigned step) {
    long nf = count_fields();
    if (nf < 0) abort();
    for (long i = 1; i <= nf && i <= 64; ++i)
        check_value(*field_ref(i, nullptr));
    if (!assign_fields) return;
    long target = static_cast<long>(step % 5) + 1;
    AssignHook hook = nullptr;
    Node** slot = field_ref(target, &hook);
    release_node(*slot);
    *slot = make_str_node("\x82\xa0", 2, 0);
    if (hook) hook();
    check_value(*field_ref(0, nullptr));
    if (step & 1) {
        release_node(runtime().vars.NF->left);
        runtime().vars.NF->left =
            new_number(static_cast<double>(step % 7), VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
        update_NF();
        check_value(*field_ref(0, nullptr));
    }
}

IOBUF* open_reader(unsigned source, const uint8_t* data, size_t size, int* fd_out) {
    *fd_out = -1;
    if (source == 0 || (source == 2 && size > pipe_capacity)) {
        IOBUF* iop = static_cast<IOBUF*>(calloc(1, sizeof(IOBUF)));
        spec_setup(iop, size, true);
        memcpy(iop->io_buf, data, size);
        iop->io_buf[size] = '\0';
        return iop;
    }
    int fd;
    if (source == 2) {
        int p[2];
        if (pipe(p) != 0) abort();
        if (write(p[1], data, size) != static_cast<ssize_t>(size)) abort();
        close(p[1]);
        fd = p[0];
    } else {
        fd = memfd_create("records", 0);
        if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) abort();
        lseek(fd, 0, SEEK_SET);
    }
    *fd_out = fd;
    return iop_alloc(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::start_runtime();
    fuzz::InputReader in{data, size};
    uint8_t settings = in.byte();
    unsigned source = settings & 3;
    set_charset_index((settings >> 2 & 7) % charset_count);
    bool use_widths = settings & 0x20;
    bool assign_fields = settings & 0x40;
    runtime().modes.compat = settings & 0x80;
    std::string rs = take(in);
    // The top bit of the FS length byte turns IGNORECASE on.
    bool fold = in.size && (in.data[0] & 0x80);
    std::string fs = take(in);

    bool separators_set = fuzz::survives_fatal([&] {
        fuzz::reset_separators();
        runtime().modes.ignore_case = fold;
        assign(runtime().vars.RS, rs, update_RS);
        if (use_widths)
            assign(runtime().vars.FIELDWIDTHS, fs, set_FIELDWIDTHS);
        else
            assign(runtime().vars.FS, fs, update_FS);
    });
    if (separators_set) {
        int fd;
        IOBUF* iop = open_reader(source, in.data, in.size, &fd);
        fuzz::survives_fatal([&] {
            char* record;
            long len;
            unsigned step = 0;
            const int sep = runtime().fields.record_separator;
            std::string joined;
            while ((len = get_a_record(&record, iop, sep, nullptr)) >= 0) {
                if (record[len] != '\0') abort();
                if (step) joined += static_cast<char>(sep);
                joined.append(record, static_cast<size_t>(len));
                install_record(record, static_cast<size_t>(len), true);
                exercise_fields(assign_fields, step++);
            }
            // With a one-byte separator the records and their separators
            // are the data itself: nothing lost, nothing added (but a UTF-8
            // byte-order mark at the start of a file or pipe, which is no
            // part of a record).
            if (sep > 0 && sep <= UCHAR_MAX) {
                std::string data(reinterpret_cast<const char*>(in.data), in.size);
                if (fd >= 0 && mb_utf8 && data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
                if (step && !data.empty() && static_cast<unsigned char>(data.back()) == sep &&
                    joined.size() + 1 == data.size())
                    joined += static_cast<char>(sep);
                if (joined != data) abort();
            }
        });
        free_iop(iop);
        if (fd >= 0) close(fd);
    }
    runtime().modes.compat = runtime().modes.ignore_case = false;
    set_charset_index(0);
    return 0;
}
