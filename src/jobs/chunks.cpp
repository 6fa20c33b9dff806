// The main rules on chunks of the input, in worker processes made after
// BEGIN (each starts as a copy of this one), and the merge of what they did.
//
// Each worker is told one chunk at a time; it runs the main rules over the
// chunk's records with standard output and standard error going to files of
// its own in memory, and answers with where the chunk's output lies there.
// This process writes the chunks' output in chunk order, at most a window of
// chunks ahead of the first one not written.  At the end each worker sends
// its sums, per-key sums (with the recency stamps of the elements and the
// stamps where its chunks ended) and the last values its chunks assigned,
// and they are merged here so that END sees what the serial run gives: the
// sums added, each array element found again in the order of its last use,
// the last values from the last chunk that assigned them.
//
// A fatal error in a chunk ends the parallel part: once every earlier chunk
// is written, the workers are stopped and the chunk runs again here, with
// its true record numbers, so that its output and message are the serial
// run's.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "builtins/output.h"
#include "interp/interp.h"
#include "io/io.h"
#include "jobs/jobs.h"
#include "records/records.h"

namespace {

struct InputFile {
    Node* name = nullptr; // the ARGV operand; null: standard input without operands
    long argv_index = 0;
    int fd = -1;
    off_t begin = 0;
    off_t end = 0;
};

struct Chunk {
    int file = 0;
    off_t begin = 0;
    off_t end = 0;
    int64_t first_nr = 0; // counted beforehand when the main rules read NR or FNR
    int64_t first_fnr = 0;
    // Known once the chunk is done.
    bool done = false;
    int worker = -1;
    int64_t records = 0;
    off_t out_begin = 0, out_end = 0, err_begin = 0, err_end = 0;
};

constexpr uint32_t stop_command = UINT32_MAX;
enum MessageKind : uint8_t { CHUNK_DONE = 1, CHUNK_FAILED = 2, FINAL_STATE = 3 };
constexpr size_t first_piece = size_t{256} << 10;
constexpr off_t least_chunk = off_t{1} << 20;
// A chunk's output is held until the chunk is done: the workers' chunks in
// progress hold at most this much input's output each, however large the
// input.
constexpr off_t most_chunk = off_t{4} << 20;
// A chunk is at most the input left over this many times the workers: the
// chunks grow smaller towards the end, so that the workers end together
// (a worker slowed down by others on the machine does not leave the rest
// waiting for its last large chunk).
constexpr off_t shares_per_worker = 8;

// ---- messages ----------------------------------------------------------------------

class Message {
  public:
    template <typename T> void put(T value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put_bytes(const char* p, size_t n) {
        put<uint64_t>(n);
        bytes_.append(p, n);
    }
    void put_value(Node* v) {
        put<uint16_t>(v->flags);
        put<double>(v->num);
        if (v->flags & VF_HAS_STR)
            put_bytes(v->stptr, v->str_len);
        else
            put_bytes("", 0);
    }
    const std::string& bytes() const { return bytes_; }
    // Frame: the kind, the payload's length, the payload.
    bool send(int fd, MessageKind kind) const {
        std::string frame;
        frame.push_back(static_cast<char>(kind));
        uint64_t n = bytes_.size();
        frame.append(reinterpret_cast<const char*>(&n), sizeof n);
        frame += bytes_;
        return write_all(fd, frame.data(), frame.size());
    }
    static bool write_all(int fd, const char* p, size_t n) {
        while (n) {
            ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

  private:
    std::string bytes_;
};

class Reading {
  public:
    Reading(const char* p, size_t n) : p_(p), end_(p + n) {}
    template <typename T> T get() {
        T value{};
        if (static_cast<size_t>(end_ - p_) >= sizeof value) memcpy(&value, p_, sizeof value);
        p_ += sizeof value;
        return value;
    }
    std::string_view get_view() {
        uint64_t n = get<uint64_t>();
        std::string_view s(p_, n);
        p_ += n;
        return s;
    }
    std::string get_bytes() { return std::string(get_view()); }
    const char* at() const { return p_; }
    void skip(size_t n) { p_ += n; }
    Node* get_value() {
        uint16_t flags = get<uint16_t>();
        double num = get<double>();
        std::string text = get_bytes();
        constexpr uint16_t kept = VF_HAS_STR | VF_HAS_NUM | VF_IS_NUM | VF_FROM_INPUT;
        Node* v = (flags & VF_HAS_STR) ? make_str_node(text.data(), text.size(), 0)
                                       : new_number(num, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
        v->num = num;
        v->flags = static_cast<uint16_t>((v->flags & ~kept) | (flags & kept));
        return v;
    }

  private:
    const char* p_;
    const char* end_;
};

// ---- the input ----------------------------------------------------------------------

bool regular_file(int fd, off_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size;
    return true;
}

// The main input as files to cut, or the reason it cannot be cut.
const char* collect_input(std::vector<InputFile>& files) {
    if (runtime().input.current) return "main input read before the main rules";
    bool standard_input_named = false;
    long count = runtime().vars.ARGV ? argument_count() : 0;
    for (long i = runtime().input.argv_index; i < count; ++i) {
        Node* arg = argv_element(i);
        if (arg->str_len == 0) continue;
        arg->stptr[arg->str_len] = '\0';
        if (mb_strchr(arg->stptr, '=')) return "a command-line assignment among the operands";
        if (strncmp(arg->stptr, "/dev/", 5) == 0) return "a special file among the operands";
        InputFile f;
        f.name = arg;
        f.argv_index = i;
        if (strcmp(arg->stptr, "-") == 0) {
            if (standard_input_named) return "standard input named twice";
            standard_input_named = true;
            f.fd = 0;
        } else {
            f.fd = open(arg->stptr, O_RDONLY | O_CLOEXEC);
            if (f.fd < 0) return "an input file that cannot be opened";
        }
        files.push_back(f);
        if (!regular_file(f.fd, &files.back().end)) return "an input that is not a regular file";
        if (f.fd == 0) {
            files.back().begin = lseek(0, 0, SEEK_CUR);
            if (files.back().begin < 0) return "an input that is not a regular file";
        }
    }
    if (files.empty() && runtime().input.files_opened == 0) {
        InputFile f;
        f.fd = 0;
        files.push_back(f);
        if (!regular_file(0, &files.back().end)) return "an input that is not a regular file";
        files.back().begin = lseek(0, 0, SEEK_CUR);
        if (files.back().begin < 0) return "an input that is not a regular file";
    }
    for (InputFile& f : files)
        if (f.begin > f.end) f.begin = f.end;
    return nullptr;
}

void close_input(std::vector<InputFile>& files) {
    for (InputFile& f : files) {
        if (f.fd > 0) close(f.fd);
        if (f.fd == 0) lseek(0, f.end, SEEK_SET); // read to its end, as the serial run leaves it
    }
}

size_t read_at(int fd, char* buffer, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, buffer + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) diag_fatal("error reading input: %s", strerror(errno));
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The end of the record that runs past at: just after the first separator
// from at on, or the file's end.
off_t record_end_after(const InputFile& f, off_t at, unsigned char sep) {
    // Most records are short: a page is read first, then larger blocks.
    char block[1 << 16];
    for (size_t want = 1 << 12; at < f.end; want = sizeof block) {
        size_t n = read_at(f.fd, block, want, at);
        if (n == 0) break;
        if (const void* hit = memchr(block, sep, n))
            return at + (static_cast<const char*>(hit) - block) + 1;
        at += static_cast<off_t>(n);
    }
    return f.end;
}

// Chunks of the input left over divided by `shares` (or of the forced size,
// when it is given), each ending at a record end.
std::vector<Chunk> cut_chunks(const std::vector<InputFile>& files, off_t shares, off_t forced,
                              unsigned char sep) {
    off_t left = 0;
    for (const InputFile& f : files)
        left += f.end - f.begin;
    std::vector<Chunk> chunks;
    for (size_t i = 0; i < files.size(); ++i) {
        const InputFile& f = files[i];
        for (off_t at = f.begin; at < f.end;) {
            off_t target = forced > 0 ? forced : std::clamp(left / shares, least_chunk, most_chunk);
            Chunk c;
            c.file = static_cast<int>(i);
            c.begin = at;
            c.end = f.end - at <= target ? f.end : record_end_after(f, at + target - 1, sep);
            chunks.push_back(c);
            left -= c.end - c.begin;
            at = c.end;
        }
    }
    return chunks;
}

int64_t count_records(const InputFile& f, const Chunk& c, unsigned char sep) {
    std::vector<char> block(size_t{1} << 20);
    int64_t records = 0;
    char last = static_cast<char>(sep);
    for (off_t at = c.begin; at < c.end;) {
        size_t want =
            static_cast<size_t>(std::min<off_t>(c.end - at, static_cast<off_t>(block.size())));
        size_t n = read_at(f.fd, block.data(), want, at);
        if (n == 0) break;
        records += static_cast<int64_t>(count_byte(block.data(), n, sep));
        last = block[n - 1];
        at += static_cast<off_t>(n);
    }
    return records + (c.end > c.begin && last != static_cast<char>(sep));
}

// The first record numbers of every chunk, counted on several threads.
void number_chunks(const std::vector<InputFile>& files, std::vector<Chunk>& chunks, int threads,
                   unsigned char sep) {
    std::vector<int64_t> counts(chunks.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> counters;
    for (int t = 0; t < threads; ++t)
        counters.emplace_back([&] {
            for (size_t i; (i = next++) < chunks.size();)
                counts[i] =
                    count_records(files[static_cast<size_t>(chunks[i].file)], chunks[i], sep);
        });
    for (std::thread& t : counters)
        t.join();
    int64_t nr = runtime().input.nr, fnr = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i == 0 || chunks[i].file != chunks[i - 1].file) fnr = 0;
        chunks[i].first_nr = nr;
        chunks[i].first_fnr = fnr;
        nr += counts[i];
        fnr += counts[i];
    }
}

// ---- running one chunk ----------------------------------------------------------------

void set_number(Node* var, double x) {
    release_node(var->left);
    var->left = new_number(x, VF_FREEABLE | VF_HAS_NUM | VF_IS_NUM);
}

void enter_file(const InputFile& f) {
    if (!f.name) return;
    if (!runtime().modes.compat && runtime().vars.ARGIND)
        set_number(runtime().vars.ARGIND, static_cast<double>(f.argv_index));
    release_node(runtime().vars.FILENAME->left);
    runtime().vars.FILENAME->left = dupnode(f.name);
}

// Reads a chunk piece by piece (each ending at a record end) into an
// in-memory reader and runs the main rules on its records; returns how many
// there were.
class ChunkReader {
  public:
    ChunkReader() : capacity_(first_piece) {
        buffer_ = static_cast<char*>(xmalloc(capacity_ + 2, "run_chunk", "piece"));
        reader_ = IOBUF{-1, buffer_, buffer_, buffer_, buffer_, 0, -1, 0, IOP_IN_MEMORY};
    }
    ~ChunkReader() {
        detach_record_from(buffer_, buffer_ + capacity_ + 2);
        free(buffer_);
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    int64_t run(const InputFile& f, const Chunk& c, unsigned char sep) {
        int64_t records = 0;
        for (off_t at = c.begin; at < c.end;) {
            size_t len = fill(f, at, c.end, sep);
            reader_.io_buf = reader_.io_next = buffer_;
            // A UTF-8 byte-order mark before a file's first record is none of it.
            if (at == f.begin && mb_utf8 && len >= 3 && memcmp(buffer_, "\xEF\xBB\xBF", 3) == 0)
                reader_.io_next += 3;
            reader_.io_end = reader_.io_limit = buffer_ + len;
            reader_.io_block = len;
            reader_.io_count = 0;
            reader_.io_carry = 0;
            while (read_main_record(&reader_) == 0) {
                ++records;
                run_statement(runtime().program.main_rules);
            }
            at += static_cast<off_t>(len);
        }
        return records;
    }

  private:
    char* buffer_;
    size_t capacity_;
    IOBUF reader_;

    // Reads from at on, up to the last record end that fits (the buffer
    // grows for a record longer than it); returns the length read.
    size_t fill(const InputFile& f, off_t at, off_t end, unsigned char sep) {
        for (;;) {
            detach_record_from(buffer_, buffer_ + capacity_ + 2);
            size_t want =
                static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(capacity_)));
            size_t n = read_at(f.fd, buffer_, want, at);
            if (n < want || at + static_cast<off_t>(n) == end) return n;
            if (const void* last = memrchr(buffer_, sep, n))
                return static_cast<size_t>(static_cast<const char*>(last) - buffer_) + 1;
            capacity_ *= 2;
            free(buffer_);
            buffer_ = static_cast<char*>(xmalloc(capacity_ + 2, "run_chunk", "piece"));
        }
    }
};

// ---- the workers ----------------------------------------------------------------------

struct Worker {
    pid_t pid = -1;
    int commands = -1; // ours to write
    int results = -1;  // ours to read
    int out = -1;      // its standard output and error, in memory
    int err = -1;
    int state = -1; // its final state, in memory
    std::string received;
    std::deque<uint32_t> queued; // chunks told and not yet done
    bool finished = false;       // its final state is in
    bool ended = false;          // its results reached their end
};

// What a worker's run keeps about its chunk and the variables to merge.
struct WorkerRun {
    const ParallelPlan* plan;
    const std::vector<InputFile>* files;
    std::vector<Chunk>* chunks;
    unsigned char sep;
    int results;
    int state;
    uint32_t current = stop_command;
    Node* untouched;
    std::vector<std::pair<uint32_t, std::string>> last_values;      // (chunk, value) of each
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> clocks; // (chunk, clock) per array
};

WorkerRun* worker_run = nullptr;
std::vector<pid_t> worker_pids;

void stop_workers() {
    for (pid_t pid : worker_pids)
        kill(pid, SIGKILL);
    for (pid_t pid : worker_pids)
        waitpid(pid, nullptr, 0);
    worker_pids.clear();
}

// In a worker: a fatal error (or an interrupt) ends the chunk; this process
// reruns it to give the serial run's output and message.
void report_failed_chunk() {
    if (!worker_run) return;
    Message m;
    m.put<uint32_t>(worker_run->current);
    m.send(worker_run->results, CHUNK_FAILED);
    _exit(2);
}

off_t position(int fd) {
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? 0 : at;
}

// One element of a per-key sum as a worker hands it back, followed by its
// subscript: its part of the sum and the stamp of its last use.
struct KeyedPart {
    double total;
    uint32_t stamp;
    uint32_t length;
};
// The elements are handed back in blocks of this many, which the merge
// shares out among its threads.
constexpr size_t parts_per_block = 16384;
// A for-in walk visits 127 chains (hash_string); the merge orders each apart.
constexpr size_t chains = 127;

// Writes the final state to a file in memory, in order, through a small
// buffer: a large array's elements are written as they are visited, with
// no copy of them all.
class StateWriter {
  public:
    explicit StateWriter(int fd) : fd_(fd) { buffer_.reserve(capacity); }
    template <typename T> void put(T value) { put_bytes(&value, sizeof value); }
    void put_bytes(const void* p, size_t n) {
        if (buffer_.size() + n > capacity) flush();
        if (n > capacity) {
            write_through(static_cast<const char*>(p), n);
            return;
        }
        buffer_.append(static_cast<const char*>(p), n);
    }
    // Where the next byte goes.
    uint64_t offset() const { return written_ + buffer_.size(); }
    // Overwrites a value put earlier at `at`.
    template <typename T> void patch(uint64_t at, T value) {
        if (at >= written_) {
            memcpy(buffer_.data() + (at - written_), &value, sizeof value);
        } else if (pwrite(fd_, &value, sizeof value, static_cast<off_t>(at)) != sizeof value) {
            _exit(2);
        }
    }
    void flush() {
        write_through(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

  private:
    static constexpr size_t capacity = size_t{1} << 16;
    int fd_;
    uint64_t written_ = 0;
    std::string buffer_;

    void write_through(const char* p, size_t n) {
        if (!Message::write_all(fd_, p, n)) _exit(2);
        written_ += n;
    }
};

// A worker's elements of one array: the (chunk, stamp) where its chunks
// ended, the parts, and where each block of parts begins.
void put_keyed_parts(StateWriter& out, Node* array,
                     const std::vector<std::pair<uint32_t, uint32_t>>& ends) {
    out.put<uint64_t>(ends.size());
    for (auto [chunk, clock] : ends) {
        out.put<uint32_t>(chunk);
        out.put<uint32_t>(clock);
    }
    struct Visit {
        StateWriter& out;
        uint64_t parts_begin;
        uint64_t count = 0;
        std::vector<uint64_t> blocks;
    } visit{out, 0, 0, {}};
    const uint64_t size_at = out.offset();
    out.put<uint64_t>(0);
    visit.parts_begin = out.offset();
    array_visit_stamped(
        array,
        [](void* context, const char* key, size_t length, Node* value, uint32_t stamp) {
            auto* v = static_cast<Visit*>(context);
            if (v->count++ % parts_per_block == 0)
                v->blocks.push_back(v->out.offset() - v->parts_begin);
            v->out.put(KeyedPart{value_number(value), stamp, static_cast<uint32_t>(length)});
            v->out.put_bytes(key, length);
        },
        &visit);
    out.patch<uint64_t>(size_at, out.offset() - visit.parts_begin);
    out.put<uint64_t>(visit.blocks.size());
    for (uint64_t block : visit.blocks)
        out.put<uint64_t>(block);
}

// The final state goes to a file in memory, which this process maps: for a
// large array it is megabytes, better not pushed through a pipe.
void send_final_state(WorkerRun& run) {
    StateWriter out(run.state);
    for (Node* var : run.plan->sums) {
        bool touched = var->left != run.untouched;
        out.put<uint8_t>(touched);
        out.put<double>(touched ? value_number(var->left) : 0);
    }
    for (size_t i = 0; i < run.plan->keyed_sums.size(); ++i)
        put_keyed_parts(out, run.plan->keyed_sums[i], run.clocks[i]);
    for (auto& [chunk, value] : run.last_values) {
        out.put<uint32_t>(chunk);
        out.put<uint64_t>(value.size());
        out.put_bytes(value.data(), value.size());
    }
    out.flush();
    Message note;
    note.put<uint64_t>(out.offset());
    note.send(run.results, FINAL_STATE);
}

[[noreturn]] void worker_main(WorkerRun& run, int commands) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    worker_pids.clear();
    worker_run = &run;
    at_process_exit(report_failed_chunk);
    // The values merged start afresh: a sum from nothing, an array empty, a
    // last value unassigned.
    for (Node* var : run.plan->sums) {
        release_node(var->left);
        var->left = run.untouched;
    }
    for (Node* array : run.plan->keyed_sums)
        if (array->type == NT_ARRAY) array_clear(array);
    run.clocks.resize(run.plan->keyed_sums.size());
    run.last_values.assign(run.plan->last_values.size(), {stop_command, std::string()});
    ChunkReader reader;
    int entered = -1;
    for (;;) {
        uint32_t index;
        ssize_t n;
        do
            n = read(commands, &index, sizeof index);
        while (n < 0 && errno == EINTR);
        if (n != sizeof index || index == stop_command) break;
        Chunk& c = (*run.chunks)[index];
        const InputFile& f = (*run.files)[static_cast<size_t>(c.file)];
        if (c.file != entered) {
            enter_file(f);
            entered = c.file;
        }
        runtime().input.nr = c.first_nr;
        runtime().input.fnr = c.first_fnr;
        for (Node* var : run.plan->last_values) {
            release_node(var->left);
            var->left = run.untouched;
        }
        run.current = index;
        Message m;
        m.put<uint32_t>(index);
        m.put<int64_t>(position(1));
        m.put<int64_t>(position(2));
        int64_t records = reader.run(f, c, run.sep);
        fflush(stdout);
        fflush(stderr);
        for (size_t i = 0; i < run.plan->last_values.size(); ++i) {
            Node* var = run.plan->last_values[i];
            if (var->left == run.untouched) continue;
            Message value;
            value.put_value(var->left);
            run.last_values[i] = {index, value.bytes()};
        }
        for (size_t i = 0; i < run.plan->keyed_sums.size(); ++i)
            run.clocks[i].emplace_back(index, array_clock(run.plan->keyed_sums[i]));
        run.current = stop_command;
        m.put<int64_t>(records);
        m.put<int64_t>(position(1));
        m.put<int64_t>(position(2));
        if (!m.send(run.results, CHUNK_DONE)) _exit(2);
    }
    worker_run = nullptr;
    send_final_state(run);
    _exit(0);
}

// ---- this process: telling the chunks, writing their output, merging --------------------

// The first print or printf statement of the main rules, which a failed
// write is reported from.
const Node* first_output_statement(const Node* t) {
    if (!t) return nullptr;
    switch (t->type) {
    case NT_PRINT:
    case NT_PRINTF:
        return t;
    case NT_RULE_LIST:
    case NT_BLOCK:
    case NT_BRANCHES:
        if (const Node* found = first_output_statement(t->left)) return found;
        return first_output_statement(t->right);
    case NT_RULE:
    case NT_IF:
    case NT_WHILE:
    case NT_DO:
        return first_output_statement(t->right);
    case NT_FOR:
    case NT_FOR_IN:
        return first_output_statement(t->left);
    default:
        return nullptr;
    }
}

// A failed write to standard output is the serial run's fatal error, dated
// by the last record of the chunk being written.
void write_out(const char* p, size_t n, FILE* to) {
    if (to != stdout) {
        fwrite(p, 1, n, to);
        return;
    }
    const Node* statement = first_output_statement(runtime().program.main_rules);
    if (statement) {
        runtime().where.src_file = statement->srcfile;
        runtime().where.src_line = statement->srcline;
    }
    guarded_write(p, n, to, statement && statement->type == NT_PRINTF ? "printf" : "print",
                  nullptr);
}

void copy_output(int from, off_t begin, off_t end, FILE* to) {
    if (end <= begin) return;
    // Written from where it lies, without a copy, when it can be mapped.
    const off_t page = sysconf(_SC_PAGESIZE);
    const off_t base = begin - begin % page;
    const size_t span = static_cast<size_t>(end - base);
    void* mapped = mmap(nullptr, span, PROT_READ, MAP_SHARED, from, base);
    if (mapped != MAP_FAILED) {
        write_out(static_cast<const char*>(mapped) + (begin - base),
                  static_cast<size_t>(end - begin), to);
        munmap(mapped, span);
    } else {
        static std::vector<char> block(size_t{1} << 20);
        for (off_t at = begin; at < end;) {
            size_t want =
                static_cast<size_t>(std::min<off_t>(end - at, static_cast<off_t>(block.size())));
            size_t n = read_at(from, block.data(), want, at);
            if (n == 0) break;
            write_out(block.data(), n, to);
            at += static_cast<off_t>(n);
        }
    }
    // What is written needs no memory any more.
    fallocate(from, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, begin, end - begin);
}

// Starts up to count workers; returns how many run.
size_t start_workers(std::vector<Worker>& workers, size_t count, WorkerRun& run) {
    for (size_t i = 0; i < count; ++i) {
        Worker w;
        int commands[2], results[2];
        w.out = memfd_create("mbawk-output", MFD_CLOEXEC);
        w.err = memfd_create("mbawk-errors", MFD_CLOEXEC);
        w.state = memfd_create("mbawk-state", MFD_CLOEXEC);
        // The files of a worker that cannot be started.
        auto give_up = [&w] {
            for (int fd : {w.out, w.err, w.state})
                if (fd >= 0) close(fd);
        };
        // The commands go through a socket, which a worker that has ended
        // refuses without a SIGPIPE.
        if (w.out < 0 || w.err < 0 || w.state < 0 ||
            socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
            give_up();
            break;
        }
        if (pipe2(results, O_CLOEXEC) != 0) {
            close(commands[0]);
            close(commands[1]);
            give_up();
            break;
        }
        pid_t pid = fork();
        if (pid == 0) {
            for (Worker& other : workers) {
                close(other.commands);
                close(other.results);
                close(other.out);
                close(other.err);
                close(other.state);
            }
            close(commands[1]);
            close(results[0]);
            dup2(w.out, 1);
            dup2(w.err, 2);
            run.results = results[1];
            run.state = w.state;
            worker_main(run, commands[0]);
        }
        close(commands[0]);
        close(results[1]);
        if (pid < 0) {
            close(commands[1]);
            close(results[0]);
            give_up();
            break;
        }
        w.pid = pid;
        w.commands = commands[1];
        w.results = results[0];
        worker_pids.push_back(pid);
        workers.push_back(std::move(w));
    }
    return workers.size();
}

// ---- the merge ------------------------------------------------------------------------

// Runs work(i) for i in [0, n) on up to `threads` threads.
template <typename Work> void on_threads(size_t n, size_t threads, Work work) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> running;
    for (size_t t = 1; t < std::min(n, threads); ++t)
        running.emplace_back([&] {
            for (size_t i; (i = next++) < n;)
                work(i);
        });
    for (size_t i; (i = next++) < n;)
        work(i);
    for (std::thread& t : running)
        t.join();
}

// An element of a per-key sum as merged so far: its subscript (in the
// chain's own store), the parts added, and its last use.
struct MergedElement {
    uint64_t hash;
    double total;
    size_t key_at;
    uint32_t length;
    uint32_t chunk;
    uint32_t stamp;
    bool used_before(uint32_t other_chunk, uint32_t other_stamp) const {
        return chunk != other_chunk ? chunk < other_chunk : stamp < other_stamp;
    }
};

// The elements of one chain of one array.
class MergedChain {
  public:
    void add(uint64_t hash, const char* key, const KeyedPart& part, uint32_t chunk) {
        if ((elements_.size() + 1) * 2 > index_.size()) grow();
        const size_t mask = index_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            uint32_t at = index_[i];
            if (at == 0) {
                index_[i] = static_cast<uint32_t>(elements_.size() + 1);
                elements_.push_back(
                    {hash, part.total, keys_.size(), part.length, chunk, part.stamp});
                keys_.append(key, part.length);
                return;
            }
            MergedElement& known = elements_[at - 1];
            if (known.hash == hash && known.length == part.length &&
                memcmp(keys_.data() + known.key_at, key, part.length) == 0) {
                known.total += part.total;
                if (known.used_before(chunk, part.stamp)) {
                    known.chunk = chunk;
                    known.stamp = part.stamp;
                }
                return;
            }
        }
    }
    // The elements from the least recently used on; nothing is added after.
    const std::vector<MergedElement>& in_order() {
        std::vector<uint32_t>().swap(index_);
        std::sort(elements_.begin(), elements_.end(),
                  [](const MergedElement& a, const MergedElement& b) {
                      return a.used_before(b.chunk, b.stamp);
                  });
        return elements_;
    }
    const char* key(const MergedElement& e) const { return keys_.data() + e.key_at; }

  private:
    std::vector<MergedElement> elements_;
    std::vector<uint32_t> index_; // 1 + the place in elements_, or 0
    std::string keys_;

    void grow() {
        std::vector<uint32_t> index(std::max<size_t>(64, index_.size() * 2));
        const size_t mask = index.size() - 1;
        for (size_t k = 0; k < elements_.size(); ++k) {
            size_t i = elements_[k].hash & mask;
            while (index[i])
                i = (i + 1) & mask;
            index[i] = static_cast<uint32_t>(k + 1);
        }
        index_.swap(index);
    }
};

// Folds in each worker's final state as it comes and at the end gives this
// process's variables the merged values.
class Merge {
  public:
    Merge(const ParallelPlan& plan, size_t threads)
        : plan_(plan), threads_(std::max<size_t>(threads, 1)), sums_(plan.sums.size()),
          keyed_(plan.keyed_sums.size(), std::vector<MergedChain>(chains)),
          last_(plan.last_values.size()) {}
    ~Merge() { release_states(); }
    Merge(const Merge&) = delete;
    Merge& operator=(const Merge&) = delete;

    // A worker's final state: `size` bytes of the file in memory `fd`.  Its
    // per-key sums wait for fold_pending.
    void take(int fd, size_t size) {
        if (size == 0) return;
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) diag_fatal("cannot read a worker's state (%s)", strerror(errno));
        states_.push_back({mapped, size, fd});
        Reading r(static_cast<const char*>(mapped), size);
        for (SumPart& sum : sums_) {
            bool touched = r.get<uint8_t>();
            double part = r.get<double>();
            if (touched) sum.total += part;
            sum.touched = sum.touched || touched;
        }
        for (size_t i = 0; i < keyed_.size(); ++i) {
            Pending p;
            p.array = i;
            p.ends.resize(r.get<uint64_t>());
            for (auto& [chunk, clock] : p.ends) {
                chunk = r.get<uint32_t>();
                clock = r.get<uint32_t>();
            }
            p.parts_size = r.get<uint64_t>();
            p.parts = r.at();
            r.skip(p.parts_size);
            p.blocks.resize(r.get<uint64_t>());
            for (uint64_t& block : p.blocks)
                block = r.get<uint64_t>();
            pending_.push_back(std::move(p));
        }
        for (LastPart& last : last_) {
            uint32_t chunk = r.get<uint32_t>();
            std::string_view value = r.get_view();
            if (chunk != stop_command && (last.chunk == stop_command || chunk > last.chunk)) {
                last.chunk = chunk;
                last.value.assign(value);
            }
        }
    }

    // The per-key sums of the states taken since the last call, on threads:
    // first each block of parts is sorted by chain, then each chain is
    // merged apart from the others.  The states are let go then.
    void fold_pending() {
        if (pending_.empty()) {
            release_states();
            return;
        }
        std::vector<Block> blocks;
        for (size_t p = 0; p < pending_.size(); ++p)
            for (size_t b = 0; b < pending_[p].blocks.size(); ++b)
                blocks.push_back({p, b, {}, {}});
        on_threads(blocks.size(), threads_, [&](size_t i) { sort_block(blocks[i]); });
        // The blocks hold copies of the parts now.
        release_states();
        on_threads(chains * keyed_.size(), threads_, [&](size_t task) {
            size_t array = task / chains, c = task % chains;
            MergedChain& chain = keyed_[array][c];
            for (const Block& block : blocks) {
                const Pending& p = pending_[block.pending];
                if (p.array != array) continue;
                const char* end = block.parts.data() + block.starts[c + 1];
                for (const char* at = block.parts.data() + block.starts[c]; at < end;) {
                    KeyedPart part;
                    memcpy(&part, at, sizeof part);
                    const char* key = at + sizeof part;
                    chain.add(std::hash<std::string_view>()(std::string_view(key, part.length)),
                              key, part, chunk_of(p.ends, part.stamp));
                    at = key + part.length;
                }
            }
        });
        pending_.clear();
    }

    void apply() {
        fold_pending();
        for (size_t i = 0; i < sums_.size(); ++i) {
            Node* var = plan_.sums[i];
            if (sums_[i].touched) set_number(var, value_number(var->left) + sums_[i].total);
        }
        for (size_t i = 0; i < keyed_.size(); ++i) {
            apply_keyed(plan_.keyed_sums[i], keyed_[i]);
            std::vector<MergedChain>().swap(keyed_[i]);
        }
        for (size_t i = 0; i < last_.size(); ++i) {
            if (last_[i].chunk == stop_command) continue;
            Node* var = plan_.last_values[i];
            Reading r(last_[i].value.data(), last_[i].value.size());
            release_node(var->left);
            var->left = r.get_value();
        }
    }

  private:
    struct SumPart {
        bool touched = false;
        double total = 0;
    };
    struct LastPart {
        uint32_t chunk = stop_command;
        std::string value;
    };
    struct State {
        void* mapped;
        size_t size;
        int fd;
    };
    // The parts of one array in a state taken and not yet folded.
    struct Pending {
        size_t array;
        std::vector<std::pair<uint32_t, uint32_t>> ends; // (chunk, clock) where chunks ended
        const char* parts;
        uint64_t parts_size;
        std::vector<uint64_t> blocks; // where each block of parts begins
    };
    // One block of a pending state's parts, copied chain by chain.
    struct Block {
        size_t pending;
        size_t index;
        std::string parts;
        size_t starts[chains + 1]; // where each chain's parts begin in parts
    };
    const ParallelPlan& plan_;
    size_t threads_;
    std::vector<SumPart> sums_;
    std::vector<std::vector<MergedChain>> keyed_;
    std::vector<LastPart> last_;
    std::vector<State> states_;
    std::vector<Pending> pending_;

    // The chunk of a last use is the first whose end is not older.
    static uint32_t chunk_of(const std::vector<std::pair<uint32_t, uint32_t>>& ends,
                             uint32_t stamp) {
        auto end = std::lower_bound(
            ends.begin(), ends.end(), stamp,
            [](const std::pair<uint32_t, uint32_t>& c, uint32_t at) { return c.second < at; });
        return end == ends.end() ? ends.back().first : end->first;
    }

    void sort_block(Block& block) const {
        const Pending& p = pending_[block.pending];
        const char* at = p.parts + p.blocks[block.index];
        const char* end = block.index + 1 < p.blocks.size() ? p.parts + p.blocks[block.index + 1]
                                                            : p.parts + p.parts_size;
        std::vector<std::pair<uint8_t, const char*>> found;
        found.reserve(parts_per_block);
        std::fill(std::begin(block.starts), std::end(block.starts), 0);
        while (at < end) {
            KeyedPart part;
            memcpy(&part, at, sizeof part);
            unsigned chain = hash_string(at + sizeof part, part.length);
            found.emplace_back(static_cast<uint8_t>(chain), at);
            block.starts[chain + 1] += sizeof part + part.length;
            at += sizeof part + part.length;
        }
        for (size_t c = 0; c < chains; ++c)
            block.starts[c + 1] += block.starts[c];
        block.parts.resize(block.starts[chains]);
        size_t next[chains];
        std::copy(block.starts, block.starts + chains, next);
        for (auto [chain, from] : found) {
            KeyedPart part;
            memcpy(&part, from, sizeof part);
            size_t n = sizeof part + part.length;
            memcpy(block.parts.data() + next[chain], from, n);
            next[chain] += n;
        }
    }

    void apply_keyed(Node* array, std::vector<MergedChain>& merged) {
        std::vector<const std::vector<MergedElement>*> ordered(chains);
        on_threads(chains, threads_, [&](size_t c) { ordered[c] = &merged[c].in_order(); });
        size_t count = 0;
        for (const std::vector<MergedElement>* chain : ordered)
            count += chain->size();
        array_reserve(array, count);
        // Found again from the least recently used on, each chain's elements
        // are walked in the order the serial run gives.  Their making was
        // warned of in the chunks that made them.
        bool lint = std::exchange(runtime().modes.lint, false);
        for (size_t c = 0; c < chains; ++c)
            for (const MergedElement& merged_element : *ordered[c]) {
                Element* e =
                    array_element(array, merged[c].key(merged_element), merged_element.length);
                element_store_number(e, element_number(e) + merged_element.total);
            }
        runtime().modes.lint = lint;
    }

    // The states folded need no memory any more.
    void release_states() {
        for (const State& state : states_) {
            munmap(state.mapped, state.size);
            fallocate(state.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                      static_cast<off_t>(state.size));
        }
        states_.clear();
    }
};

// A chunk that wrote messages runs again from what BEGIN left, with the
// record numbers it starts at (this process's), in a process of its own that
// writes to the true standard output and error: its messages then name the
// records as the serial run's do, and a warning given once a run is not given
// again.  What it changes is thrown away (the worker's part is merged).
// False when no such process can be made.
bool rerun_for_messages(const InputFile& f, const Chunk& c, unsigned char sep) {
    fflush(stdout);
    fflush(stderr);
    int warned[2];
    if (pipe2(warned, O_CLOEXEC) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(warned[0]);
        worker_pids.clear();
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        {
            ChunkReader reader;
            reader.run(f, c, sep);
        }
        fflush(stdout);
        fflush(stderr);
        Message::write_all(warned[1], reinterpret_cast<const char*>(&runtime().warned),
                           sizeof runtime().warned);
        _exit(0);
    }
    close(warned[1]);
    if (pid < 0) {
        close(warned[0]);
        return false;
    }
    WarnedOnce seen;
    size_t got = 0;
    for (ssize_t n; got < sizeof seen; got += static_cast<size_t>(n)) {
        n = read(warned[0], reinterpret_cast<char*>(&seen) + got, sizeof seen - got);
        if (n < 0 && errno == EINTR)
            n = 0;
        else if (n <= 0)
            break;
    }
    close(warned[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // It met what the worker did not: end as it ended.
        stop_workers();
        exit_process(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    if (got == sizeof seen) runtime().warned = seen;
    return true;
}

struct Progress {
    std::vector<Worker>& workers;
    std::vector<Chunk>& chunks;
    size_t window;
    size_t next_told = 0;
    size_t next_written = 0;
    size_t failed; // the first chunk that failed, or chunks.size()
    bool worker_lost = false;

    const std::vector<InputFile>* files;
    unsigned char sep;
    Merge* merge;
    Progress(std::vector<Worker>& w, std::vector<Chunk>& c, const std::vector<InputFile>& f,
             unsigned char s, Merge* m)
        : workers(w), chunks(c), window(4 * w.size()), failed(c.size()), files(&f), sep(s),
          merge(m) {}

    static void command(Worker& w, uint32_t index) {
        send(w.commands, &index, sizeof index, MSG_NOSIGNAL);
    }

    // Keeps up to `ahead` chunks told to the worker, so that it never waits
    // for the next one.
    void tell(Worker& w, size_t ahead = 2) {
        if (w.ended || w.commands < 0) return;
        while (failed == chunks.size() && w.queued.size() < ahead && next_told < chunks.size() &&
               next_told < next_written + window) {
            uint32_t index = static_cast<uint32_t>(next_told++);
            command(w, index);
            w.queued.push_back(index);
        }
        if (w.queued.empty() && (next_told == chunks.size() || failed < chunks.size())) {
            command(w, stop_command);
            close(w.commands);
            w.commands = -1;
        }
    }

    void write_done_chunks() {
        while (next_written < failed && next_written < chunks.size() && chunks[next_written].done) {
            const Chunk& c = chunks[next_written];
            const Worker& w = workers[static_cast<size_t>(c.worker)];
            if (next_written == 0 || chunks[next_written - 1].file != c.file) {
                enter_file((*files)[static_cast<size_t>(c.file)]);
                runtime().input.fnr = 0;
            }
            const InputFile& f = (*files)[static_cast<size_t>(c.file)];
            if (c.err_end == c.err_begin || !rerun_for_messages(f, c, sep)) {
                copy_output(w.out, c.out_begin, c.out_end, stdout);
                if (c.err_end > c.err_begin) {
                    fflush(stdout);
                    copy_output(w.err, c.err_begin, c.err_end, stderr);
                }
            }
            runtime().input.nr += c.records;
            runtime().input.fnr += c.records;
            ++next_written;
        }
    }

    void take(Worker& w, size_t index_of_worker, MessageKind kind, Reading r) {
        if (kind == CHUNK_DONE) {
            uint32_t index = r.get<uint32_t>();
            Chunk& c = chunks[index];
            c.out_begin = r.get<int64_t>();
            c.err_begin = r.get<int64_t>();
            c.records = r.get<int64_t>();
            c.out_end = r.get<int64_t>();
            c.err_end = r.get<int64_t>();
            c.worker = static_cast<int>(index_of_worker);
            c.done = true;
            if (!w.queued.empty()) w.queued.pop_front();
        } else if (kind == CHUNK_FAILED) {
            failed = std::min<size_t>(failed, r.get<uint32_t>());
        } else {
            merge->take(w.state, r.get<uint64_t>());
            w.finished = true;
        }
    }

    void receive(Worker& w, size_t index_of_worker) {
        constexpr size_t head = 1 + sizeof(uint64_t);
        constexpr size_t block = size_t{1} << 12;
        size_t kept = w.received.size();
        w.received.resize(kept + block);
        ssize_t n = read(w.results, w.received.data() + kept, block);
        w.received.resize(kept + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            w.ended = true;
            if (!w.finished) {
                if (!w.queued.empty())
                    failed = std::min<size_t>(failed, w.queued.front());
                else if (failed == chunks.size())
                    worker_lost = true;
            }
            return;
        }
        size_t used = 0;
        for (;;) {
            if (w.received.size() - used < head) break;
            uint64_t length;
            memcpy(&length, w.received.data() + used + 1, sizeof length);
            if (w.received.size() - used < head + length) break;
            auto kind = static_cast<MessageKind>(w.received[used]);
            take(w, index_of_worker, kind, Reading(w.received.data() + used + head, length));
            used += head + length;
        }
        w.received.erase(0, used);
    }

    bool all_in() const {
        for (const Worker& w : workers)
            if (!w.finished && !w.ended) return false;
        return true;
    }

    void run() {
        for (Worker& w : workers)
            tell(w, 1);
        for (Worker& w : workers)
            tell(w);
        while (!worker_lost && !(failed < chunks.size() && next_written == failed) && !all_in()) {
            std::vector<pollfd> watched;
            std::vector<size_t> owners;
            for (size_t i = 0; i < workers.size(); ++i)
                if (!workers[i].ended) {
                    watched.push_back({workers[i].results, POLLIN, 0});
                    owners.push_back(i);
                }
            if (poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR) continue;
                diag_fatal("cannot wait for the workers (%s)", strerror(errno));
            }
            for (size_t k = 0; k < watched.size(); ++k)
                if (watched[k].revents) receive(workers[owners[k]], owners[k]);
            merge->fold_pending();
            write_done_chunks();
            for (Worker& w : workers)
                tell(w);
        }
    }
};

// The end of the input as the serial run leaves it for END.
void finish_input(const std::vector<InputFile>& files, const std::vector<Chunk>& chunks,
                  int64_t records) {
    int64_t last_file_records = 0;
    for (const Chunk& c : chunks)
        if (c.file == static_cast<int>(files.size()) - 1) last_file_records += c.records;
    if (!files.empty()) enter_file(files.back());
    runtime().input.nr += records;
    runtime().input.fnr = files.empty() ? runtime().input.fnr : last_file_records;
    runtime().input.files_opened += static_cast<long>(files.size());
    if (runtime().vars.ARGV)
        runtime().input.argv_index = std::max(runtime().input.argv_index, argument_count());
    install_record(nullptr, 0, true);
}

// A chunk that failed in its worker runs here with its true record numbers:
// its output and its error are the serial run's.
[[noreturn]] void rerun_failed_chunk(const std::vector<InputFile>& files,
                                     std::vector<Chunk>& chunks, size_t failed, unsigned char sep) {
    Chunk& c = chunks[failed];
    int64_t nr = runtime().input.nr, fnr = 0;
    for (size_t i = 0; i < failed; ++i) {
        nr += chunks[i].records;
        if (chunks[i].file == c.file) fnr += chunks[i].records;
    }
    const InputFile& f = files[static_cast<size_t>(c.file)];
    enter_file(f);
    runtime().input.nr = nr;
    runtime().input.fnr = fnr;
    ChunkReader reader;
    reader.run(f, c, sep);
    diag_fatal("internal error: a chunk failed in its worker only");
}

// Whether the byte is part of no character of more than one byte in the set
// in force: then every one of them ends a record.
bool stands_alone(unsigned char b) {
    if (is_mb_lead(b)) return false;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        if (!is_mb_lead(static_cast<unsigned char>(lead))) continue;
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(b)};
        if (mb_byte_kind(pair, pair + 1, pair + 2) == 2) return false;
    }
    return true;
}

const char* separator_reason(unsigned char* sep) {
    int rs = runtime().fields.record_separator;
    if (runtime().modes.csv) return "--csv";
    if (splitting_by_widths()) return "FIELDWIDTHS";
    if (rs <= 0 || rs > 0xFF || !stands_alone(static_cast<unsigned char>(rs)))
        return "records not ended by one byte of their own";
    *sep = static_cast<unsigned char>(rs);
    return nullptr;
}

void say_why_serial(const char* reason, const Node* variable) {
    if (!runtime().modes.lint) return;
    if (variable && variable->var_name)
        diag_warning("running on one core: %s (`%s')", reason, variable->var_name);
    else
        diag_warning("running on one core: %s", reason);
}

off_t forced_chunk_size() {
    const char* forced = getenv("MBAWK_JOBS_CHUNK_BYTES");
    return forced ? atol(forced) : 0;
}

} // namespace

bool run_main_rules_in_chunks(int jobs) {
    if (jobs <= 1 || runtime().program.main_rules == nullptr) return false;
    ParallelPlan plan = plan_parallel_run();
    if (plan.serial_reason) {
        say_why_serial(plan.serial_reason, plan.serial_variable);
        return false;
    }
    unsigned char sep = '\n';
    if (const char* reason = separator_reason(&sep)) {
        say_why_serial(reason, nullptr);
        return false;
    }
    std::vector<InputFile> files;
    if (const char* reason = collect_input(files)) {
        close_input(files);
        say_why_serial(reason, nullptr);
        return false;
    }
    std::vector<Chunk> chunks =
        cut_chunks(files, shares_per_worker * jobs, forced_chunk_size(), sep);
    if (plan.reads_record_numbers) number_chunks(files, chunks, jobs, sep);

    fflush(stderr);
    flush_all_output();
    std::vector<Worker> workers;
    WorkerRun run{&plan, &files, &chunks, sep, -1, -1, stop_command, nullptr, {}, {}};
    run.untouched = make_str_node("", 0, 0);
    run.untouched->flags |= VF_PINNED;
    at_process_exit(stop_workers);
    size_t wanted = std::min(chunks.size(), static_cast<size_t>(jobs));
    if (wanted > 0 && start_workers(workers, wanted, run) == 0) {
        close_input(files);
        say_why_serial("no worker could be started", nullptr);
        return false;
    }
    runtime().calls.record_loop_running = true;
    const int64_t nr_before = runtime().input.nr, fnr_before = runtime().input.fnr;
    Merge merge(plan, static_cast<size_t>(jobs));
    Progress progress(workers, chunks, files, sep, &merge);
    progress.run();
    if (progress.worker_lost) {
        stop_workers();
        diag_fatal("a worker ended before its work was merged");
    }
    progress.write_done_chunks();
    runtime().input.nr = nr_before;
    runtime().input.fnr = fnr_before;
    if (progress.failed < chunks.size()) {
        stop_workers();
        rerun_failed_chunk(files, chunks, progress.failed, sep);
    }
    for (const Worker& w : workers)
        waitpid(w.pid, nullptr, 0);
    worker_pids.clear();
    merge.apply();
    int64_t records = 0;
    for (const Chunk& c : chunks)
        records += c.records;
    finish_input(files, chunks, records);
    for (Worker& w : workers) {
        close(w.results);
        close(w.out);
        close(w.err);
        close(w.state);
    }
    close_input(files);
    runtime().calls.record_loop_running = false;
    return true;
}
