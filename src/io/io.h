// io: the stream table of redirections, the walk over the input files,
// getline, close, the special files and the command streams.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records/records.h"
#include "values/values.h"

enum : unsigned {
    RF_FILE = 0x01,
    RF_PIPE = 0x02,
    RF_READ = 0x04,
    RF_WRITE = 0x08,
    RF_APPEND = 0x10,
    RF_UNBUFFERED = 0x20,
    RF_REOPEN_APPEND = 0x40,
    RF_AT_EOF = 0x80,
};

struct Redirect {
    unsigned rflags;
    char* name;
    size_t name_len;
    FILE* out_stream;
    IOBUF* reader;
    Redirect* prev;
    Redirect* next;
    char* out_buffer;      // the buffer given to a file's out_stream, or null
    int holds;             // print/printf statements writing to it right now
    bool closed;           // closed while held: unlinked, freed with the last hold
    size_t name_hash;      // the name's hash, for the index beside the list
    Redirect* bucket_next; // next record in the same index bucket
};

// ---- redirections -------------------------------------------------------------
// The open record of a redirection (NT_REDIR_* and its evaluated target
// name), opened on first use; null (with *errcode) when an input cannot be
// opened.
Redirect* redirect(unsigned redirection_type, Node* name, int* errcode);
void close_oldest_output();
int close_redirection(Redirect* rp);
int flush_all_output();
int close_all_streams();
Node* do_close(const BuiltinArgs& args);
// fflush() and fflush(""): all output; fflush(name): the output stream of
// that name.  0 when flushed; -1 when a flush failed or no output stream of
// that name is open.
Node* do_fflush(const BuiltinArgs& args);
// A print or printf statement holds its record while it evaluates its items,
// which may close the stream (close(), or a file closed to free a handle).
// reacquire_redirection gives the open record for the same name and kind.
void hold_redirection(Redirect* rp);
void release_redirection(Redirect* rp);
Redirect* reacquire_redirection(Redirect* rp);

// ---- main input and getline ----------------------------------------------------
// ARGC as the count of the walk over ARGV (fatal when a program made ARGC an
// array), and ARGV[index] as a string.
long argument_count();
Node* argv_element(long index);
IOBUF* next_input_file(bool skipping);
// The next record of the main input becomes $0, counted in NR and FNR: 0;
// at the end of the reader's input $0 is empty and 1 is returned.  Inline,
// as the record loop runs it for every record.
inline int read_main_record(IOBUF* reader) {
    char* record;
    long len = get_main_record(&record, reader, runtime().fields.record_separator, nullptr);
    if (len < 0) [[unlikely]] {
        install_record(nullptr, 0, true);
        return 1;
    }
    InputWalk& input = runtime().input;
    ++input.nr;
    ++input.fnr;
    install_record(record, static_cast<size_t>(len), true);
    return 0;
}
// getline: the next record of a redirection (its node type and evaluated
// name) or, with no name, of the main input.  1: the record is in *text and
// *length, and it is $0 (counted in NR and FNR when it is main input) unless
// it goes to a variable, for which $0 is first moved out of the reader's
// buffer; 0: the end of the input; -1: an error (ERRNO says which).
int getline_record(unsigned redirection_type, Node* name, bool to_variable, char** text,
                   size_t* length);
// The seam through which the input walk performs a var=value operand (the
// run order fills it: assignments belong to the layers above).  It returns
// null, doing nothing, when the text is no assignment: a file name.
extern char* (*assign_operand)(char* text);
int close_reader(IOBUF* reader);
void update_NR();
void update_FNR();
void set_ERRNO(const char* text);

// ---- special files ---------------------------------------------------------------
int open_device_or_file(const char* name, const char* mode);
IOBUF* open_input_file(const char* name, const char* mode);

// ---- command streams (commands run through /bin/sh -c) ------------------------------
IOBUF* input_pipe_open(const char* command, Redirect* rp);
int input_pipe_close(Redirect* rp);
FILE* output_pipe_open(const char* command, const char* mode);
int output_pipe_close(FILE* stream);
// Runs a command line; returns the status encoded as exit code x 256.
int run_command_line(const char* command);
// How a command with that encoded status ended, "exit status 1" or "ended
// by signal 9", in buffer.
const char* command_ending(int status, char* buffer, size_t size);
