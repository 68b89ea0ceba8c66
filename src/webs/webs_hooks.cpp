// The device's POST hook: form saves, multipart uploads of configuration,
// CA, contacts and photos, the command list, posted Action URL commands and
// the end of a firmware upload.
#include "webs/webs_core.h"
#include "webs/webs_dev.h"
#include "webs/webs_post.h"

#include "BSP/cfgfile/BspCfgFile.h"
#include "Cfg/AspShow.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgStore.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "webs/webs_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// Carries out a completed POST by URL and then content type, ending in settings, files under
// /zvcfg or a message to the screen process. ZVwebsPostHook sets the FileType of a ZVUploadStruct;
// for a multipart body ZVwebsPostUploadConfig cuts out the first part and ProcessPart stores it by
// that type. A negative result becomes a 400, zero a plain "ok", and a positive one lets the
// normal page handler answer. The hook does not check who is logged in, so
// ZVwebsPostSetsAdminLogin has to be asked before it, as the body reader does when it also sets
// WebUploadHeld.
int WebUploadHeld = 0;

namespace
{

enum { FILE_NONE = 0, FILE_CFG_TEXT, FILE_CFG_XML, FILE_CA, FILE_CONTACTS, FILE_SCREEN_PHOTO };

bool StartsWith(const char *s, const char *prefix)
{
    return s != nullptr && strncmp(s, prefix, strlen(prefix)) == 0;
}

// The return page of a save: a plain page name only, it becomes a link.
void SetReturnPage(const char *text)
{
    // Cleared before any check, so a rejected name cannot leave the page of an earlier save
    // behind.
    UrLBuffer[0] = '\0';
    size_t n = strlen(text);
    // The length tests come first because text + n - 4 is valid only from four characters up; five
    // is the shortest name with something before ".htm".
    if (n == 0 || n > 63 || n < 5 || strcmp(text + n - 4, ".htm") != 0)
        return;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return;
    }
    wkCopy(UrLBuffer, sizeof UrLBuffer, text);
}

// Without a running LCMEntry process the event is dropped silently, so callers must not depend on
// its delivery.
void ToScreen(WORD16 event, const void *data, WORD16 len)
{
    PID lcm{};
    // GET_PID always answers 0; a missing process is pno 255.
    if (GET_PID("LCMEntry", &lcm) == 0 && lcm.pno != ROS_NULL_PNO)
        TPMsg(event, data, len, lcm);
}

void ScreenFlag(WORD16 event)
{
    const int32_t one = 1;
    ToScreen(event, &one, sizeof one);
}

// Sends the whole zero-filled 64-byte field whatever the name's length, so the message size is
// fixed.
void ScreenName(WORD16 event, const char *name)
{
    char field[64] = {};
    wkCopy(field, sizeof field, name);
    ToScreen(event, field, sizeof field);
}

// Guards names that are appended to a folder: with no slash, and neither "." nor "..", the result
// stays directly inside that folder.
bool PlainName(const char *name)
{
    return name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}

// The part's content after its header: offset and length.
bool PartContent(const char *part, int len, int *off)
{
    // The header ends at the first empty line, with bare LF or CRLF ends. In "A: b\r\n\r\nXY" the
    // LF at index 5 is followed by CR LF, so the content starts at 8 and is 2 bytes long.
    for (int i = 0; i + 1 < len; i++) {
        if (part[i] != '\n')
            continue;
        if (part[i + 1] == '\n') {
            *off = i + 2;
            return true;
        }
        if (i + 2 < len && part[i + 1] == '\r' && part[i + 2] == '\n') {
            *off = i + 3;
            return true;
        }
    }
    return false;
}

// A name that is there but too long is a refusal; no name, nothing to do.
int NameOrRefuse(const char *part, char *name)
{
    if (ZvGetPhotoFileName(part, name) == 0)
        return 0;
    return strstr(part, "filename=") != nullptr ? -1 : 1;
}

// Only the first three characters after the first dot pick the branch, once lowercased: "Ring.JPG"
// gives "jpg" and is stored as a photo. The result goes back unchanged through ProcessPart, so -1
// here refuses the whole request.
int ContactsPart(const char *part, const char *content, int clen)
{
    char name[48];
    if (int r = NameOrRefuse(part, name); r != 0)
        return r;
    zv_printf("websPostUploadConfig: uploade filename is %s \n", name);
    const char *dot = strchr(name, '.');
    if (dot == nullptr || !PlainName(name))
        return -1;
    char ext[6] = {};
    wkCopy(ext, sizeof ext, dot + 1);
    ConvertSuffixChar(ext);
    if (strncmp(ext, "tar", 3) == 0) {
        ZvSaveContactFile(content, name, clen, 2);
        // Called after the save, because the archive has to be in its fixed place first.
        if (gWebsHooks.uncomp_VPN_cnf_pack_msg)
            gWebsHooks.uncomp_VPN_cnf_pack_msg();
    } else if (strncmp(ext, "xml", 3) == 0) {
        ZvSaveContactFile(content, name, clen, 0);
    } else if (strncmp(ext, "csv", 3) == 0) {
        ZvModifyContactFile(content, clen);
    } else if (strncmp(ext, "bmp", 3) == 0 || strncmp(ext, "jpg", 3) == 0) {
        if (clen > 204800) {
            zv_printf("the photo is too large\n");
            return -1;
        }
        ZvSaveContactFile(content, name, clen, 1);
    }
    return 1;
}

int ProcessPart(ZVUploadStruct *up, const char *part, int len)
{
    int off = 0;
    // Without an empty line the whole part counts as header and the content is empty, not the
    // header text taken for data.
    if (!PartContent(part, len, &off))
        off = len;
    const char *content = part + off;
    int clen = len - off;
    up->content_length = clen;
    // A terminated, writable copy for the configuration cases, whose consumers take text. The
    // other types use content with clen, since their bytes may include zeros.
    std::string text(content, static_cast<size_t>(clen));
    // Looks for settings before anything is applied, so a wrong file is refused without a save.
    if (up->FileType == FILE_CFG_TEXT && CfgTextPairs(text.data(), clen, 0, nullptr) == 0) {
        zv_printf("WEBS: the uploaded configuration holds no setting, nothing applied\n");
        return -1;
    }
    switch (up->FileType) {
    case FILE_CFG_TEXT:
        CfgPostAndSave(text.data(), clen > 65535 ? 65535 : clen, 2, 0);
        return 1;
    case FILE_CFG_XML: {
        CfgStoreGuard store; // no other save between the keys set and this save
        if (gWebsHooks.LoadCfgConfigFromXml)
            gWebsHooks.LoadCfgConfigFromXml(text.c_str());
        SaveCfg2Flash(0);
        return 1;
    }
    case FILE_CA: {
        // The status text buffer comes from an optional hook, hence the null checks below; it has
        // to hold at least 512 bytes.
        char *info = gAspStatusHooks.SipCAfileInfo ? gAspStatusHooks.SipCAfileInfo() : nullptr;
        // Both limits are inclusive: 512 and 16384 pass, 511 and 16385 do not. The special result
        // still serves the certificate page, with status 400, so the user can read the reason.
        if (clen < 512 || clen > 16384) {
            zv_printf("WEBS: TLS CAcertFile Length %d, illegal, Upload Fail!!!\n", clen);
            if (info)
                snprintf(info, 512, "<B>TLS Certificate File Length %d, Illegal, Import Fail !!!</B>", clen);
            return ZV_POST_REFUSED_PAGE;
        }
        if (CAcertFileSave(content, static_cast<unsigned>(clen)) >= 0) {
            zv_printf("WEBS: Upload TLS CAcertFile Success!!!\n");
        } else {
            zv_printf("WEBS: Upload TLS CAcertFile Fail!!!\n");
            if (info)
                snprintf(info, 512, "%s", "<B>Check TLS Certificate File Fail, Import Fail !!!</B>");
            return ZV_POST_REFUSED_PAGE;
        }
        return 1;
    }
    case FILE_CONTACTS:
        return ContactsPart(part, content, clen);
    case FILE_SCREEN_PHOTO: {
        char name[48];
        // A positive r means the part names no file: nothing is stored and the page is served as
        // usual. A negative one refuses the upload.
        if (int r = NameOrRefuse(part, name); r != 0) {
            if (r < 0)
                zv_printf("WEBS: the screensaver photo name is larger than 64!\n");
            return r;
        }
        if (strlen(name) > 64) {
            zv_printf("WEBS: the screensaver photo name is larger than 64!\n");
            return -1;
        }
        if (clen > 2097152) {
            zv_printf("WEBS: the screensaver photo is too large!\n");
            return -1;
        }
        if (!PlainName(name))
            return -1;
        ZvSaveContactFile(content, name, clen, 3);
        return 1;
    }
    default:
        zv_printf("WEBS: Unknown POST FileType!!!\n");
        return 1;
    }
}

} // namespace

// Works in place and accepts null. Every byte up to 96 is raised by 32, letter or not: 'J' (74)
// becomes 'j' (106), while bytes from 97 up stay.
void ConvertSuffixChar(char *text)
{
    for (char *p = text; p && *p; p++) {
        if (static_cast<unsigned char>(*p) <= 96)
            *p = static_cast<char>(*p + 32);
    }
}

// Changes only what follows the first dot; the name before it keeps its case.
void TransExternToLower(char *name)
{
    char *dot = strchr(name, '.');
    if (dot != nullptr)
        ConvertSuffixChar(dot + 1);
}

// The caller's buffer must hold 48 bytes. It is emptied first, so after a failure it reads as an
// empty string.
int ZvGetPhotoFileName(const char *part, char *name)
{
    name[0] = '\0';
    const char *f = strstr(part, "filename=");
    if (f == nullptr) {
        zv_printf("ZvGetPhotoFileName:no filename= \n");
        return -1;
    }
    f += 9;
    if (*f == '"')
        f++;
    // The name ends at a quote or the end of the line, so filename="a b.jpg" yields a b.jpg with
    // its space.
    size_t n = strcspn(f, "\"\r\n");
    // 47 characters plus the terminator fill the buffer exactly; 48 are refused.
    if (n >= 48) {
        zv_printf("the filename  len  is  two long\n");
        return -1;
    }
    memcpy(name, f, n);
    name[n] = '\0';
    return 0;
}

// Kinds 0 and 2 write to fixed paths and ignore the name; kind 1 goes to the contact photos and
// kind 3 to the screen photos. For those two the name is appended to the folder as it is, so
// callers must have passed it through PlainName.
void ZvSaveContactFile(const char *data, const char *name, int len, int kind)
{
    std::string path;
    char lower[64];
    wkCopy(lower, sizeof lower, name);
    if (kind == 0) {
        path = "/zvcfg/phonebook.xml";
    } else if (kind == 2) {
        path = "/zvcfg/vpn/client.tar";
    } else {
        TransExternToLower(lower);
        zv_printf("===upload photo name is :%s===\n", lower);
        // A negative verdict from the hook ends the save before the screen hears of the name and
        // before anything is written.
        if (gWebsHooks.CheckUploadPhotoNum && gWebsHooks.CheckUploadPhotoNum() < 0)
            return;
        path = std::string(kind == 1 ? "/zvcfg/photo/" : "/zvcfg/sysphoto/") + lower;
        ScreenName(kind == 1 ? 57 : 56, lower);
    }
    // A short write counts as a failure too, and then no flag is sent that would point the screen
    // to the file.
    if (WriteWhole(path.c_str(), data, len) != len) {
        zv_printf("ZvSaveContactPhotoFile:fwrite Contact file fail..\n");
        return;
    }
    zv_printf("ZvSaveContactPhotoFile:fwrite Contact file sucessed..\n");
    if (kind == 0)
        ScreenFlag(49);
    else if (kind == 3)
        ScreenFlag(51);
}

// Flattens CSV text into one buffer: quotes vanish, a comma becomes the mark C3 BE, and a line end
// becomes C3 BE C3 BF, closing the field and then the row. The 7 bytes "a",b CR LF become a, C3
// BE, b, C3 BE C3 BF, which is 8 bytes.
void ZvModifyContactFile(const char *data, int len)
{
    zv_printf("DataLen=%d\n", len);
    // Every byte becomes at most four.
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(len) * 4 + 1));
    if (buf == nullptr) {
        zv_printf("ZvModifyContactFile:CsvBufPtr malloc fail...\n");
        return;
    }
    int out = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"')
            continue;
        if (c == ',') {
            buf[out++] = '\xC3';
            buf[out++] = '\xBE';
        } else if (c == '\n' || (c == '\r' && i + 1 < len && data[i + 1] == '\n')) {
            // Skips the LF of a CRLF pair, which would otherwise close a second, empty row. A CR
            // without an LF is copied as data.
            if (c == '\r')
                i++;
            buf[out++] = '\xC3';
            buf[out++] = '\xBE';
            buf[out++] = '\xC3';
            buf[out++] = '\xBF';
        } else {
            buf[out++] = static_cast<char>(c);
        }
    }
    buf[out] = '\0';
    // The old buffer goes only now that the new one is complete, so a failed malloc keeps the
    // earlier contacts. CsvBufPtr owns its block, which must come from malloc or be null;
    // CsvBufLen leaves out the terminator.
    free(CsvBufPtr);
    CsvBufPtr = buf;
    CsvBufLen = out;
    zv_printf("ZvModifyContactFile:Complete rebuild csv data!\n");
}

// boundary_ptr counts how many bytes of bline are matched so far, and mime_state how many
// boundaries have been passed. With bline "\r\n--AB", a body starting "--AB" reaches state 1 after
// four bytes; bytes are then collected until the next full match hands the part to ProcessPart.
// Later parts are not looked at.
int ZVwebsPostUploadConfig(ZVUploadStruct *up, const char *body, const char *bline, int len)
{
    int blen = static_cast<int>(strlen(bline));
    std::string part;
    up->boundary_ptr = 2; // the first boundary has no line break before it
    up->mime_state = 0;
    for (int i = 0; i < len; i++) {
        char c = body[i];
        if (c == bline[up->boundary_ptr]) {
            if (++up->boundary_ptr == blen) {
                up->boundary_ptr = 0;
                if (up->mime_state == 1) {
                    up->mime_state++;
                    return ProcessPart(up, part.data(), static_cast<int>(part.size()));
                }
                up->mime_state++;
            }
            continue;
        }
        if (up->mime_state == 1) {
            // The bytes held back as a possible boundary were data after all; they equal the start
            // of bline, so they are restored from there.
            part.append(bline, static_cast<size_t>(up->boundary_ptr));
            up->boundary_ptr = 0;
            // The byte that broke the match may itself begin the boundary: in "\r\r\n--AB" the
            // first CR is data and the second starts the match.
            if (c == bline[0])
                up->boundary_ptr = 1;
            else
                part += c;
        } else {
            up->boundary_ptr = 0;
        }
    }
    zv_printf("WEBS: the upload's first part never ended, nothing applied\n");
    return -1;
}

// ---- command list ----------------------------------------------------------------------

namespace
{

// The path must be the folder plus one plain name: "/zvcfg/photo/a.jpg" passes,
// "/zvcfg/photo/../x" fails on its remaining slash. A path shorter than the folder fails the
// comparison, so the offset n is never past its end.
bool PhotoPathOk(const std::string &path, const char *folder)
{
    size_t n = strlen(folder);
    return path.compare(0, n, folder) == 0 && PlainName(path.c_str() + n);
}

void DeleteFile(const std::string &path, const char *folder, const char *ok, const char *fail)
{
    if (PhotoPathOk(path, folder) && unlink(host::path(path).c_str()) == 0)
        zv_printf("%s", ok);
    else
        zv_printf("%s", fail);
}

// Runs one command; the data characters it consumed.
int ProcessCommand(const std::string &cmd, const char *data)
{
    size_t upto = strcspn(data, ";");
    if (cmd == "delete_photo" || cmd == "delete_screenphoto") {
        if (upto > 68) {
            zv_printf("the len of photo path is too long\n");
            // Reports the data as consumed although nothing was deleted, so the commands behind it
            // still run.
            return static_cast<int>(upto);
        }
        std::string path(data, upto);
        if (cmd == "delete_photo") {
            // Used for the log line only; the deletion works on the path as posted.
            char stored[160] = "";
            SetContactsPhotoName(stored, path.c_str());
            zv_printf("************TCommand:remove %s*****************\n", stored);
            DeleteFile(path, "/zvcfg/photo/", "sucessed to delete photo file...\n",
                       "fail to delete photo file !!!\n");
        } else {
            struct stat st {
            };
            // The posted path carries no suffix. A .bmp that exists is preferred, otherwise .jpg
            // is assumed and the unlink decides.
            std::string file = path + (::stat(host::path(path + ".bmp").c_str(), &st) == 0 ? ".bmp" : ".jpg");
            zv_printf("************TCommand:remove %s*****************\n", file.c_str());
            if (PhotoPathOk(file, "/zvcfg/sysphoto/") && unlink(host::path(file).c_str()) == 0) {
                zv_printf("sucessed to delete screen photo file...\n");
                ScreenFlag(51);
            } else {
                zv_printf("fail to delete screen photo file !!!\n");
            }
        }
        return static_cast<int>(upto);
    }
    // These commands take everything up to the end of the body, since XML itself may contain ';'
    // as in "&amp;". No further command can follow them.
    int rest = static_cast<int>(strlen(data));
    if (cmd == "phonebook_update" || cmd == "softkey_update") {
        bool pb = cmd == "phonebook_update";
        const char *file = pb ? "/zvcfg/phonebook.xml" : "/zvcfg/softkey/softkey.xml";
        if (WriteWhole(file, data, rest) == rest) {
            zv_printf(pb ? "ProcessCommand:fwrite phonebook.XML sucessed..\n"
                         : "ProcessCommand:fwrite softkey.XML sucessed..\n");
            ScreenFlag(pb ? 49 : 52);
        } else {
            zv_printf(pb ? "ProcessCommand:fwrite phonebook.XML fail..\n"
                         : "ProcessCommand:fwrite softkey.XML fail..\n");
        }
        return rest;
    }
    if (cmd == "pcap_start" || cmd == "pcap_stop") {
        void (*fn)() = cmd == "pcap_start" ? gWebsHooks.start_capture : gWebsHooks.stop_capture;
        if (fn)
            fn();
        return rest;
    }
    return 0;
}

} // namespace

void ProcessWebPostQuery(const char *body)
{
    const char *p = body;
    // Each turn consumes at least a name or a colon, so the loop ends on any input. For
    // "delete_photo:/zvcfg/photo/a.jpg;pcap_stop:" the first turn takes the path up to ';' and the
    // second starts at pcap_stop. An empty command, as in ";;", ends the list.
    while (p != nullptr && *p != '\0' && *p != ';') {
        size_t n = strcspn(p, ":");
        if (n > 31) {
            zv_printf("the len of command is too long\n");
            return;
        }
        std::string cmd(p, n);
        zv_printf("****DataLen= %d;CommandStr=%s******\n", static_cast<int>(strlen(p)), cmd.c_str());
        p += n;
        if (*p == ':')
            p++;
        p += ProcessCommand(cmd, p);
        if (*p == ';')
            p++;
    }
}

// Tells beforehand whether a body would set the administrator login; on true the caller answers
// 403 to a user who is not the administrator, and the hook does not run.
bool ZVwebsPostSetsAdminLogin(const char *url, const char *ctype, const char *body, int clen)
{
    url = url ? url : "";
    if (strcmp(url, "/zv_web/contact_post") == 0 || strcmp(url, "/zvPhone_ActionURL") == 0 ||
        strcmp(url, "/upgrade_upload") == 0 || strcmp(url, "/zv_web/contact_upload") == 0 ||
        strcmp(url, "/contacts_preview.htm") == 0 || strcmp(url, "/zv_web/screen_photo_upload") == 0 ||
        StartsWith(url, "/ZVCA"))
        return false;
    bool multipart = ctype != nullptr && strncmp(ctype, "multipart/form-data", 19) == 0;
    if (multipart && StartsWith(url, "/ZVCFG") && !StartsWith(url, "/ZVCFG_BIN"))
        return true; // an XML configuration: what it sets is not known before
    if (multipart && !StartsWith(url, "/ZVCFG"))
        return false;
    int hits = 0;
    // Only counts matches. A clen of zero or less falls back to strlen, so the body must then be
    // terminated.
    CfgTextPairs(body, clen > 0 ? clen : static_cast<int>(strlen(body)), 2, &hits);
    return hits > 0;
}

// ---- routing -----------------------------------------------------------------------------

int ZVwebsPostHook(char **urlp, char *ctype, char *body, char **, int clen)
{
    static const char *const kSaves[] = {"/save_account.htm", "/save_network.htm",    "/save_dsskey.htm",
                                         "/save_phone.htm",   "/save_management.htm", "/save_directory.htm",
                                         "/send_msg.htm"};
    const char *url = urlp && *urlp ? *urlp : "";
    const char *ct = ctype ? ctype : "";
    bool raw = strcmp(url, "/zv_web/contact_upload") == 0 || strcmp(url, "/contacts_preview.htm") == 0 ||
               strcmp(url, "/zv_web/screen_photo_upload") == 0;
    // Raw uploads may hold zero bytes, so their length comes from the request; other bodies are
    // text and end at their terminator.
    int len = raw ? clen : static_cast<int>(strlen(body));
    ZVUploadStruct up{};
    if (strcmp(url, "/zv_web/contact_post") == 0) {
        ProcessWebPostQuery(body);
        return 0;
    }
    if (strcmp(url, "/zvPhone_ActionURL") == 0)
        return ProcessActionURL(body) == -1 ? -1 : 0;
    bool form = false;
    for (const char *page : kSaves) {
        if (StartsWith(url, page)) {
            const char *after = url + strlen(page);
            // Skips one separator: "/save_phone.htm?phone.htm" returns to phone.htm. A bare URL
            // passes "" and so clears the return page.
            SetReturnPage(*after != '\0' ? after + 1 : "");
            form = true;
            break;
        }
    }
    if (!form && StartsWith(url, "/ZVCFG")) {
        // 11 is the length of "/ZVCFG_BIN" plus one separator, so "/ZVCFG_BIN?x.htm" gives x.htm.
        SetReturnPage(strlen(url) > 11 ? url + 11 : "");
        up.FileType = StartsWith(url, "/ZVCFG_BIN") ? FILE_CFG_TEXT : FILE_CFG_XML;
        form = true;
    }
    if (!form && strcmp(url, "/upgrade_upload") == 0) {
        zv_printf("ready to update the image from web\n");
        // The image is not in body: it was streamed piece by piece while the request arrived. Here
        // the upgrade is only flagged and shown.
        start_web_upgrade = 1;
        if (gWebsHooks.ReqLCMShowInfo)
            gWebsHooks.ReqLCMShowInfo(2);
        return 1;
    }
    if (!form) {
        if (StartsWith(url, "/ZVCA")) {
            wkCopy(UrLBuffer, sizeof UrLBuffer, "tls_certs.htm");
            up.FileType = FILE_CA;
        } else if (strcmp(url, "/zv_web/contact_upload") == 0 || strcmp(url, "/contacts_preview.htm") == 0) {
            up.FileType = FILE_CONTACTS;
        } else if (strcmp(url, "/zv_web/screen_photo_upload") == 0) {
            wkCopy(UrLBuffer, sizeof UrLBuffer, "phone.htm");
            up.FileType = FILE_SCREEN_PHOTO;
        }
    }
    if (strncmp(ct, "multipart/form-data", 19) != 0) {
        CfgPostAndSave(body, len > 65535 ? 65535 : len, 1, 0);
        return 1;
    }
    std::string line = "\r\n--";
    if (const char *b = strstr(ct, "boundary=")) {
        // The value may be quoted: boundary="AB" gives the line "\r\n--AB", which is how a
        // delimiter appears inside the body.
        std::string token(b + 9, strcspn(b + 9, "; \t"));
        if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
            token = token.substr(1, token.size() - 2);
        line += token;
    }
    if (line.size() > 127)
        return -1; // no usable boundary
    int r = ZVwebsPostUploadConfig(&up, body, line.c_str(), len);
    if (r < 0)
        return -1;
    // This URL gets the plain "ok" instead of a page, whatever non-negative result the part gave.
    return strcmp(url, "/zv_web/contact_upload") == 0 ? 0 : r;
}
