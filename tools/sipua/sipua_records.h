// The records between call control, the screen bridge and the SIP process,
// read and written by their leaf field names ("aid", "PeerNumber").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SipuaField {
    const char *name;
    unsigned offset;
    char kind; // 'h' u16, 'H' i16, 'i' i32, 'u' u32, 't' text
    unsigned size;
};

struct SipuaRecord {
    uint16_t event;
    unsigned size;
    std::vector<SipuaField> fields;
};

// The record of a message id to call control ("CC"), to the screen
// bridge ("LCM") or to the SIP process ("SIP"); null when unknown.
const SipuaRecord *SipuaRecordOf(const char *to, uint16_t event);
// "field=value ..." of a record, or "value=<n>" / "len=<n> hex=..." when
// the id has no named fields.
std::string SipuaFormat(const char *to, uint16_t event, const uint8_t *data, unsigned len);
// Fills a zeroed record from "field=value" words; false with a reason on an
// unknown field or a value that does not fit.
bool SipuaFill(const SipuaRecord &rec, const std::vector<std::string> &words, std::vector<uint8_t> &out,
               std::string &why);
