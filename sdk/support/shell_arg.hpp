// Internal: text from outside (paths, partition names read from the flash,
// user and share names) placed into a shell command line.
//
// Ordinary text is left byte for byte as it is, so command lines keep their
// usual form; anything else is quoted so that it stays one literal piece of
// text and can never end the command, start another one, expand a variable
// or run a substitution.
#pragma once

#include <string>
#include <string_view>

namespace kest {

// True when every byte of `text` means only itself to the shell wherever it
// stands: ASCII letters, digits and / . _ - @ + , : =  (a space only with
// `space_ok`, for text that goes between double quotes).
bool shell_is_plain(std::string_view text, bool space_ok = false);

// `text` as one shell word for an unquoted place of a command line:
// unchanged when plain, otherwise in single quotes (an embedded single quote
// written as '\'').  "/volume1/upd@te" stays as it is; "/volume1/my upd"
// becomes '/volume1/my upd'.
std::string shell_word(std::string_view text);

// `text` for a place between the double quotes of a command line: unchanged
// when plain or holding spaces, otherwise with each of \ $ ` " preceded by a
// backslash, the four bytes the shell still reads inside double quotes.
// "FIS Directory" stays as it is; a"$(x)" becomes a\"\$(x)\".
std::string shell_in_quotes(std::string_view text);

// printf into a std::string of whatever length the result needs, so a long
// path never cuts a command short.
std::string shell_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kest
