/*
 * Password transformations: the two SMB password hashes kept for Windows
 * file sharing (LAN Manager and NT, 16 bytes each) and the reversible
 * scrambling of stored service passwords.
 *
 * No operation here writes a password, or any part of one, to the log.
 */
#ifndef KEST_PASSWORD_H
#define KEST_PASSWORD_H

#include <kest/kest_defs.h>

KEST_BEGIN_DECLS

/* Bytes of an LM or NT hash. */
#define KEST_SMB_HASH_SIZE 16

/* Writes the 16-byte LAN Manager hash of the UTF-8 password to `pOut` (of
 * `cbOut` >= 16 bytes): the password upper-cased, converted to the code page
 * configured for Windows clients (kest/codepage.h, kind 1), cut or padded
 * with zero bytes to 14, each half expanded to a DES key that encrypts
 * "KGS!@#$%". Returns 0, or -1 with 0x0D00 (NULL argument), 0x0100 (`cbOut`
 * below 16, or the password's upper-cased or converted form exceeds 127
 * bytes), or the code of the failed upper-casing, code page read (0x2000: no
 * "codepage" key) or conversion. */
int KLIBEncodingSmbLMHash(const char *szPassword, unsigned char *pOut, int cbOut);

/* Writes the 16-byte NT hash of the UTF-8 password to `pOut` (of `cbOut` >=
 * 16 bytes): MD4 of its first 127 UTF-16LE code units. Characters outside
 * the Basic Multilingual Plane (four-byte UTF-8) are refused like invalid
 * UTF-8: the position is logged, never the password. Returns 0, or -1 with
 * 0x0D00 (NULL argument), 0x0100 (`cbOut` below 16) or 0x8000 (bad UTF-8). */
int KLIBEncodingSmbMD4Hash(const char *szPassword, unsigned char *pOut, int cbOut);

/* The scrambler's set-up, a factory setting of the firmware: its rotor key is
 * crypt(3) of the key text (up to 63 bytes) with the two-character salt, and
 * the seed (a decimal number below 2^32) starts the rotor shuffle. Every
 * program that reads or writes scrambled passwords (the rsync secrets, the
 * network backup settings) reads these same keys: changing one makes every
 * stored password unreadable. The firmware ships them as
 *   strcrypt_key="kEst0R0tr"  strcrypt_salt="kS"  strcrypt_seed="7919"
 * They hide passwords from a casual look at a file; they are no secret. */
#define KEST_STRCRYPT_SETTINGS "/etc.defaults/kestinfo.conf"
#define KEST_STRCRYPT_KEY_TEXT_KEY "strcrypt_key"
#define KEST_STRCRYPT_SALT_KEY "strcrypt_salt"
#define KEST_STRCRYPT_SEED_KEY "strcrypt_seed"

/* Scrambles the text `szIn` with the rotor machine of crypt(1) under the
 * set-up above; scrambling the result again gives the text back. The
 * buffer `pOut` of `cbOut` bytes is cleared, then receives strlen(szIn)
 * bytes. Returns 0, or -1 (logged) with 0x0D00 (NULL argument), 0x0100
 * (`cbOut` not above the input length), 0x2000 (no valid set-up in the
 * factory settings) or 0x8000 (crypt(3) failed).
 *
 * The scrambled bytes may include zero bytes, anywhere. Their length is the
 * input's, never strlen() of the output, and SzBase64EncodeOneLine stops at
 * a group of three that starts with a zero byte: store a scrambled password
 * with KESTStrCryptEncode and read it back with KESTStrCryptDecode, which
 * keep every byte. */
int KESTStrCrypt(const char *szIn, char *pOut, int cbOut);

/* As KESTStrCrypt, on the `cbIn` bytes at `pIn` (zero bytes included):
 * descrambles a stored form that holds zero bytes. `cbOut` must exceed
 * `cbIn`. */
int KESTStrCryptBytes(const void *pIn, int cbIn, char *pOut, int cbOut);

/* Writes the stored form of the password `szPassword` to `szOut` (of `cbOut`
 * bytes): the Base64 text (standard alphabet, "=" padding, one line) of its
 * scrambled bytes followed by one zero byte, every byte encoded. Where no
 * group of the scrambled form starts with a zero byte this is what
 * SzBase64EncodeOneLine gives for the scrambled text and its NUL. Returns the
 * text's length, or -1 with 0x0D00 (NULL argument), 0x0100 (the text and its
 * NUL do not fit) or the code of KESTStrCrypt. */
int KESTStrCryptEncode(const char *szPassword, char *szOut, int cbOut);

/* Reads the password back from its stored form `szText` (as written by
 * KESTStrCryptEncode: one trailing zero byte of the decoded bytes is dropped)
 * into `szOut` of `cbOut` bytes, NUL-terminated. Returns the password's
 * length, or -1 with 0x0D00 (NULL argument), 0x4000 (not Base64 text) or
 * 0x0100 (the password and its NUL do not fit). */
int KESTStrCryptDecode(const char *szText, char *szOut, int cbOut);

KEST_END_DECLS

#endif
