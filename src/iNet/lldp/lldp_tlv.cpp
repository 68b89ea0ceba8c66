// LLDP TLVs: the constructors of the transmitted ones, encoding, the list the
// frame is built from, and the length checks of received ones.
#include "iNet/lldp/lldp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgProduct.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Organisation codes that open an ORG_SPECIFIC_TLV: IEEE 802.3 and LLDP-MED. is_voice_policy in
// the agent compares with the second.
constexpr uint8_t kOui8023[3] = {0x00, 0x12, 0x0F};
constexpr uint8_t kOuiMed[3] = {0x00, 0x12, 0xBB};

// Takes at most 255 characters and leaves out the terminator, since the TLV's length field marks
// the end. Returns null when allocation fails.
lldp_tlv *text_tlv(uint8_t type, const char *text)
{
    const size_t n = strnlen(text, 255);
    lldp_tlv *t = create_lldp_tlv(type, static_cast<uint16_t>(n));
    if (t != nullptr)
        std::memcpy(t->info_string, text, n);
    return t;
}

// An organisation's TLV: its code, subtype and then the given bytes.
lldp_tlv *org_tlv(const uint8_t (&oui)[3], uint8_t subtype, const void *data, size_t n)
{
    // With the 4 bytes of code and subtype this reaches 511, the most that nine bits can hold.
    // Without the cap, 508 bytes would give a length of 512, which create_lldp_tlv masks to 0,
    // leaving no buffer to copy into.
    if (n > 507)
        n = 507;
    lldp_tlv *t = create_lldp_tlv(ORG_SPECIFIC_TLV, static_cast<uint16_t>(4 + n));
    if (t == nullptr)
        return nullptr;
    std::memcpy(t->info_string, oui, 3);
    t->info_string[3] = subtype;
    // The asset TLV passes a null pointer with size 0, which must not reach memcpy.
    if (n != 0)
        std::memcpy(t->info_string + 4, data, n);
    return t;
}

lldp_tlv *org_text_tlv(uint8_t subtype, const char *text)
{
    return org_tlv(kOuiMed, subtype, text, strnlen(text, 255));
}

// Both limits are inclusive. The message serves as the format string and must take exactly one
// integer, the length.
uint8_t check(const lldp_tlv *tlv, unsigned min, unsigned max, const char *message)
{
    if (tlv->length >= min && tlv->length <= max)
        return 0;
    zv_printf(message, tlv->length);
    return 255;
}

} // namespace

// The caller owns the result and frees it with destroy_tlv. For length 0 info_string stays null,
// so code that copies a value has to test the length first.
lldp_tlv *create_lldp_tlv(uint8_t type, uint16_t length)
{
    auto *t = static_cast<lldp_tlv *>(std::calloc(1, sizeof(lldp_tlv)));
    if (t == nullptr)
        return nullptr;
    // Type and length are cut to the 7 and 9 bits they have on the wire; the buffer is sized from
    // the cut length, so the two agree.
    t->type = type & 0x7F;
    t->length = length & 0x1FF;
    if (t->length != 0) {
        t->info_string = static_cast<uint8_t *>(std::calloc(1, t->length));
        if (t->info_string == nullptr) {
            std::free(t);
            return nullptr;
        }
    }
    return t;
}

lldp_tlv *create_chassis_id_tlv(const lldp_port *port)
{
    lldp_tlv *t = create_lldp_tlv(CHASSIS_ID_TLV, 6);
    if (t != nullptr) {
        t->info_string[0] = 5; // network address
        t->info_string[1] = 1; // IPv4
        std::memcpy(t->info_string + 2, port->source_ipaddr, 4);
    }
    return t;
}

// Seven bytes: the subtype and the six of the interface's MAC address.
lldp_tlv *create_port_id_tlv(const lldp_port *port)
{
    lldp_tlv *t = create_lldp_tlv(PORT_ID_TLV, 7);
    if (t != nullptr) {
        t->info_string[0] = 3; // MAC address
        std::memcpy(t->info_string + 1, port->source_mac, 6);
    }
    return t;
}

lldp_tlv *create_ttl_tlv(const lldp_port *port)
{
    lldp_tlv *t = create_lldp_tlv(TIME_TO_LIVE_TLV, 2);
    if (t != nullptr) {
        // High byte first: a TTL of 30 seconds is sent as 00 1E.
        t->info_string[0] = static_cast<uint8_t>(port->tx.txTTL >> 8);
        t->info_string[1] = static_cast<uint8_t>(port->tx.txTTL);
    }
    return t;
}

lldp_tlv *create_system_name_tlv()
{
    return text_tlv(SYSTEM_NAME_TLV, "VY8xx");
}

lldp_tlv *create_system_description_tlv()
{
    // One byte larger than the source array and zeroed, so the text ends inside the buffer even if
    // TitleStr fills its array without a terminator.
    char title[sizeof TitleStr + 1] = {};
    std::memcpy(title, TitleStr, sizeof TitleStr);
    return text_tlv(SYSTEM_DESCRIPTION_TLV, title);
}

lldp_tlv *create_system_capabilities_tlv()
{
    lldp_tlv *t = create_lldp_tlv(SYSTEM_CAPABILITIES_TLV, 4);
    if (t != nullptr) {
        // Two 16-bit masks, high byte first: what the device can do, then what is switched on. The
        // second must remain a subset of the first.
        const uint8_t caps[4] = {0x00, 0x34, 0x00, 0x24}; // bridge, router, telephone; bridge, telephone on
        std::memcpy(t->info_string, caps, 4);
    }
    return t;
}

lldp_tlv *create_port_description_tlv()
{
    return text_tlv(PORT_DESCRIPTION_TLV, "WAN PORT");
}

lldp_tlv *create_mac_phy_tlv()
{
    // One status byte followed by two 16-bit fields, high byte first; the TLV's value is 4 + 5 = 9
    // bytes long.
    const uint8_t v[5] = {0x03, 0x6C, 0x00, 0x00, 15}; // auto-negotiation, advertised, MAU type
    return org_tlv(kOui8023, 1, v, sizeof v);
}

lldp_tlv *create_med_capabilities_tlv()
{
    // The mask 0x0033 sets bits 0, 1, 4 and 5: capabilities, network policy, power as a powered
    // device, and inventory. It has to match the MED TLVs that the agent puts in its frame.
    const uint8_t v[3] = {0x00, 0x33, 3}; // capabilities, endpoint class III
    return org_tlv(kOuiMed, 1, v, sizeof v);
}

lldp_tlv *create_med_network_policy_tlv()
{
    // Same layout as apply_voice_policy reads: application type, then three policy bytes. Bit 0x80
    // of the first policy byte marks the policy as unknown.
    const uint8_t v[4] = {1, 0x80, 0x00, 0x00}; // voice: policy unknown, untagged
    return org_tlv(kOuiMed, 2, v, sizeof v);
}

lldp_tlv *create_med_power_tlv()
{
    // The last two bytes are the power in tenths of a watt, high byte first, hence 70 for 7.0 W.
    const uint8_t v[3] = {0x52, 0x00, 70}; // powered device from the switch, high, 7.0 W
    return org_tlv(kOuiMed, 4, v, sizeof v);
}

lldp_tlv *create_med_firmware_tlv()
{
    char version[64] = {};
    // Without the service the buffer stays empty, and the TLV carries just the code and subtype.
    if (gCfgProductServices.GetVersionStr != nullptr)
        gCfgProductServices.GetVersionStr(version, 1);
    // org_text_tlv looks up to 255 bytes ahead for the end of the text, so a terminator must lie
    // within these 64.
    version[sizeof version - 1] = '\0';
    return org_text_tlv(6, version);
}

lldp_tlv *create_med_serial_tlv()
{
    return org_text_tlv(8, "0.0.0.0");
}

lldp_tlv *create_med_manufacturer_tlv()
{
    char company[sizeof CompanyStr + 1] = {};
    std::memcpy(company, CompanyStr, sizeof CompanyStr);
    return org_text_tlv(9, company);
}

lldp_tlv *create_med_model_tlv()
{
    // Room for the two letters, the whole source array and a terminator.
    char model[sizeof ProductTypeStr + 3] = "VY";
    std::memcpy(model + 2, ProductTypeStr, sizeof ProductTypeStr);
    return org_text_tlv(10, model);
}

lldp_tlv *create_med_asset_tlv()
{
    // An empty asset ID is still announced, as a TLV of 4 bytes.
    return org_tlv(kOuiMed, 11, nullptr, 0);
}

lldp_tlv *create_end_of_lldpdu_tlv()
{
    // Encoded by flatten_tlv as two zero bytes.
    return create_lldp_tlv(END_OF_LLDPDU_TLV, 0);
}

// Returns a new buffer with the TLV as it appears on the wire, to be freed with
// destroy_flattened_tlv. Null means a null input or a failed allocation, and the frame builder
// skips it.
lldp_flat_tlv *flatten_tlv(const lldp_tlv *tlv)
{
    if (tlv == nullptr)
        return nullptr;
    auto *f = static_cast<lldp_flat_tlv *>(std::calloc(1, sizeof(lldp_flat_tlv)));
    if (f == nullptr)
        return nullptr;
    // Counts the header too, so it can reach 513, more than the 9-bit length field could express.
    f->size = static_cast<uint16_t>(2 + tlv->length);
    f->tlv = static_cast<uint8_t *>(std::malloc(f->size));
    if (f->tlv == nullptr) {
        std::free(f);
        return nullptr;
    }
    // Type in the upper seven bits, length in the lower nine: the port ID, type 2 and length 7,
    // gives 0x0407 and is sent as 04 07.
    const uint16_t header = static_cast<uint16_t>((tlv->type & 0x7F) << 9 | (tlv->length & 0x1FF));
    f->tlv[0] = static_cast<uint8_t>(header >> 8);
    f->tlv[1] = static_cast<uint8_t>(header);
    if (tlv->length != 0)
        std::memcpy(f->tlv + 2, tlv->info_string, tlv->length);
    return f;
}

// Takes over the TLV. If no node can be allocated, the TLV is destroyed and the list comes back
// unchanged, so the caller can carry on. A null TLV gets a node as well, which flatten_tlv and
// destroy_tlv tolerate.
lldp_tlv_list *add_tlv(lldp_tlv *tlv, lldp_tlv_list *list)
{
    auto *node = static_cast<lldp_tlv_list *>(std::calloc(1, sizeof(lldp_tlv_list)));
    if (node == nullptr) {
        destroy_tlv(&tlv);
        return list;
    }
    node->tlv = tlv;
    if (list == nullptr)
        return node;
    lldp_tlv_list *last = list;
    while (last->next != nullptr)
        last = last->next;
    last->next = node;
    return list;
}

// Takes the address of the pointer so that it can be nulled; a second call on the same variable
// then does nothing.
void destroy_tlv(lldp_tlv **tlv)
{
    if (tlv == nullptr || *tlv == nullptr)
        return;
    std::free((*tlv)->info_string);
    std::free(*tlv);
    *tlv = nullptr;
}

void destroy_flattened_tlv(lldp_flat_tlv **tlv)
{
    if (tlv == nullptr || *tlv == nullptr)
        return;
    std::free((*tlv)->tlv);
    std::free(*tlv);
    *tlv = nullptr;
}

void destroy_tlv_list(lldp_tlv_list **list)
{
    if (list == nullptr || *list == nullptr) {
        zv_printf("[WARNING] Asked to delete empty list!\n");
        return;
    }
    for (lldp_tlv_list *n = *list; n != nullptr;) {
        // Read before the node is freed, as it cannot be read afterwards.
        lldp_tlv_list *next = n->next;
        destroy_tlv(&n->tlv);
        std::free(n);
        n = next;
    }
    *list = nullptr;
}

// The copy has its own value buffer, so source and copy must each be destroyed. Returns null for a
// null source or when memory runs out.
lldp_tlv *tlvcpy(const lldp_tlv *src)
{
    if (src == nullptr)
        return nullptr;
    auto *t = static_cast<lldp_tlv *>(std::calloc(1, sizeof(lldp_tlv)));
    if (t == nullptr)
        return nullptr;
    t->type = src->type;
    t->length = src->length;
    if (src->length != 0) {
        t->info_string = static_cast<uint8_t *>(std::malloc(src->length));
        if (t->info_string == nullptr) {
            zv_printf("[ERROR] Couldn't allocate memory!!\n");
            std::free(t);
            return nullptr;
        }
        std::memcpy(t->info_string, src->info_string, src->length);
    }
    return t;
}

uint8_t validate_end_of_lldpdu_tlv(const lldp_tlv *tlv)
{
    return check(tlv, 0, 0,
                 "[ERROR] TLV type is 'End of LLDPDU' (0), but TLV length is %d when it should be 0!\n");
}

uint8_t validate_chassis_id_tlv(const lldp_tlv *tlv)
{
    // One byte of subtype plus an identifier of 1 to 255 bytes.
    return check(tlv, 2, 256,
                 "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 2 and 256 inclusive!\n");
}

uint8_t validate_port_id_tlv(const lldp_tlv *tlv)
{
    // A port ID has the same shape as a chassis ID, and so the same limits.
    return validate_chassis_id_tlv(tlv);
}

uint8_t validate_ttl_tlv(const lldp_tlv *tlv)
{
    return check(tlv, 2, 2, "[ERROR] TLV has invalid length '%d'.\n\tLength should be '2'.\n");
}

uint8_t validate_port_description_tlv(const lldp_tlv *tlv)
{
    return check(tlv, 0, 255,
                 "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 0 and 255 inclusive!\n");
}

uint8_t validate_system_name_tlv(const lldp_tlv *tlv)
{
    return validate_port_description_tlv(tlv);
}

uint8_t validate_system_description_tlv(const lldp_tlv *tlv)
{
    return validate_port_description_tlv(tlv);
}

uint8_t validate_system_capabilities_tlv(const lldp_tlv *tlv)
{
    return check(tlv, 4, 4, "[ERROR] TLV has invalid length '%d'.\n\tLength should be '4'.\n");
}

uint8_t validate_management_address_tlv(const lldp_tlv *tlv)
{
    // Nine is the sum of the fixed fields (8 bytes) and a 1-byte address; 167 allows a 31-byte
    // address and a 128-byte object identifier: 8 + 31 + 128.
    return check(tlv, 9, 167,
                 "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 9 and 167 inclusive!\n");
}

uint8_t validate_organizationally_specific_tlv(const lldp_tlv *tlv)
{
    // The minimum is the 3-byte organisation code and the subtype. Unlike the checks above, this
    // one logs nothing.
    return tlv->length >= 4 && tlv->length <= 511 ? 0 : 255;
}

uint8_t validate_generic_tlv(const lldp_tlv *tlv)
{
    // Covers the full range of the 9-bit length field, so a TLV made by create_lldp_tlv passes.
    return check(tlv, 0, 511,
                 "[ERROR] TLV has invalid length '%d'.\n\tIt should be between 0 and 511 inclusive!\n");
}
