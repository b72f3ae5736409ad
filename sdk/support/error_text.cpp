// A library error code in words, for programs that show it to a person.
#include <kest/error.h>

namespace {

// Pairs one library error code with a string literal, so the returned text lasts for the whole
// program and must not be freed.
struct ErrorText {
    int code;
    const char *text;
};

// The rows are searched in order and the first equal code wins, so if two constants ever shared a
// value only the earlier row's text would be seen. Code 0 is listed, so a program that prints the
// text for KLIBErrGet() before any error is set, when it returns 0, gets a sentence.
constexpr ErrorText kTexts[] = {
    {0, "no error was recorded"},
    {ERR_KLIB_BUFFER_TOO_SMALL, "the output buffer is too small for the result"},
    {ERR_KLIB_OUT_OF_MEMORY, "out of memory"},
    {ERR_KLIB_PERMISSION, "permission denied"},
    {ERR_KLIB_LOCK, "a lock could not be taken: another program holds it"},
    {ERR_KLIB_UNLOCK, "a lock could not be released"},
    {ERR_KLIB_NO_DEVICE, "no such device"},
    {ERR_KLIB_NO_FILE, "no such file"},
    {ERR_KLIB_OPEN, "a file cannot be opened or created, or a directory stands where a file must be"},
    {ERR_KLIB_READ, "a file could not be read"},
    {ERR_KLIB_WRITE, "a file could not be written, synced, given its owner and mode, or closed"},
    {ERR_KLIB_MKDIR, "a directory could not be created"},
    {ERR_KLIB_BAD_PARAMETER, "a bad parameter was passed"},
    {ERR_KLIB_USER_NAME_INVALID, "the user name is empty or not allowed"},
    {ERR_KLIB_USER_EXISTS, "the user exists already"},
    {ERR_KLIB_USER_NOT_FOUND, "no such user or uid"},
    {ERR_KLIB_USER_NO_FREE_UID, "no free uid is left between 1024 and 3072"},
    {ERR_KLIB_NOT_FOUND, "the key, line, section or record does not exist"},
    {ERR_KLIB_STAT, "the status of a file cannot be read"},
    {ERR_KLIB_RENAME, "a file could not be renamed into place"},
    {ERR_KLIB_NO_SPACE, "no space is left on the device"},
    {ERR_KLIB_EXEC, "a program could not be started"},
    {ERR_KLIB_REMOVE_TEMP, "a temporary file could not be removed"},
    {ERR_KLIB_MALFORMED, "stored data is malformed: a file or setting holds what the library cannot read"},
    {ERR_KLIB_IO, "an input/output error occurred"},
    {ERR_KLIB_SYSTEM, "a system call or text conversion failed (or ICU could not be loaded)"},
    {ERR_KLIB_READ_ONLY, "the file system is read-only"},
    {ERR_KLIB_INTERRUPTED, "a system call was interrupted"},
    {ERR_KLIB_INVALID, "a record store could not be opened: invalid argument"},
    {ERR_KLIB_RECORD_GET, "a record could not be read"},
    {ERR_KLIB_RECORD_PUT, "a record could not be written"},
    {ERR_KLIB_RECORD_DEL, "a record could not be deleted"},
    {ERR_KLIB_NO_MORE_RECORDS, "there are no more records"},
    {ERR_KLIB_USER_RESERVED, "the account's uid is reserved"},
};

}  // namespace

extern "C" {

// Never returns null: any code not in the table, a negative one for instance, gets the fixed
// unknown text, so a caller can print the result directly.
const char *KLIBErrText(int code) {
    for (const ErrorText &entry : kTexts)
        if (entry.code == code) return entry.text;
    // Every unlisted code gets this same text, so the number itself has to be logged beside it
    // when it matters.
    return "unknown library error code";
}

}  // extern "C"
