// Provisioned configuration files: the P-key file with its head (word sum,
// MAC or the mark of an encrypted body), the XML file, their AES-128-CBC
// decryption, and how an accepted file reaches the configuration store.
#pragma once

#include <cstdint>

inline constexpr unsigned CFG_FILE_OUT_OFFSET = 262144; // decoded text in ImageBuffer from here
inline constexpr unsigned CFG_XML_MAX = 49999;

extern std::uint16_t CfgCheckSum_New;
extern int ShowUpgradeCfgInfo2LCM;

// Tests take the XML text in place of the screen side's loader (null: the loader).
void CfgFileSetXmlLoaderForTest(void (*load)(const char *text));

// 65,536 minus the big-endian 16-bit word sum of `data`, high byte first.
void ZVfile_checksum(const std::uint8_t *data, unsigned len, std::uint8_t *out);
// Hex text to bytes (a NUL behind them): the count, or -1.
int SwitchChar_to_16bit(const char *hex, std::uint8_t *out, int outSize);

// The device file key from the file's 16-byte head and the MAC; the IV.
void CfgFileKey(const std::uint8_t *head, const std::uint8_t *mac, std::uint8_t *key);
void CfgFileIv(std::uint8_t *iv);
// The common key from its hex text (odd counts padded with "0"): 0, or -1.
int CfgCommonKey(const char *text, std::uint8_t *key);
// AES-128-CBC over whole blocks, `in` to `out` (may not overlap): 0 or -1.
int CfgAesCbc(bool encrypt, const std::uint8_t *key, const std::uint8_t *iv, const std::uint8_t *in,
              int blocks, std::uint8_t *out);

int CfgDeAesPro(const std::uint8_t *file, int blocks, std::uint8_t *out, const std::uint8_t *mac);
int CfgXmlDecodeAesCommonPro(const std::uint8_t *file, int blocks, std::uint8_t *out, const char *keyText);

// The text to apply, or null (logged). `textLen` (may be null) gets its
// length. `out` must hold len + 1 bytes.
char *DecodeCfgFile(std::uint8_t *file, std::uint8_t *out, unsigned len, int common,
                    unsigned *textLen = nullptr);
// The decrypted XML in `out` (len + 1 bytes), or null without a key.
char *DecodeXmlCfgFile(std::uint8_t *file, std::uint8_t *out, unsigned len);
// Applies the file of `len` bytes at the start of ImageBuffer; 0 applied, -1 not.
int UpdateConfigFile(unsigned len, int common, int format);
