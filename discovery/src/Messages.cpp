/*
 * Builds the outgoing discovery and device-service SOAP texts and parses incoming ones with
 * libxml2. Every parser first goes through ReadDocument, which bounds the size and rejects any
 * DTD. It then finds the SOAP 1.2 Body and walks it by namespace and local name with Child, Find,
 * Text and List, each of which bounds its field or list. Discovery datagrams yield Announcement
 * records, while device-service answers go through ServiceBody, which separates faults from the
 * expected response element before the operation's fields are read. Requests carry random urn:uuid
 * message IDs and, when a user is given, a UsernameToken whose digest is built from fresh random
 * bytes and the current UTC time.
 */
#include <korvo/discovery/Messages.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace korvo::discovery {

namespace {

// Namespace URIs are compared byte for byte against each element's namespace, so the prefix a
// device chooses does not matter; the same strings are written into outgoing messages.
constexpr const char* kSoap = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kAddressing = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
constexpr const char* kDiscovery = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
constexpr const char* kDevice = "http://www.onvif.org/ver10/device/wsdl";
constexpr const char* kSchema = "http://www.onvif.org/ver10/schema";

// Deleter so a parsed document is freed with xmlFreeDoc on every return path.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Parses bounded text without a document type declaration, without the
// network, and without substituting entities; null when it is not that.
Doc ReadDocument(std::string_view text) {
    // Empty text is refused outright, as is anything over 64 KiB (kMaxMessageBytes), before
    // libxml2 sees it; this bound also keeps the size within the int passed below.
    if (text.empty() || text.size() > kMaxMessageBytes) return nullptr;
    // A DTD is the only way to define entities (and to ask for outside
    // ones): no message of these protocols has one.
    if (text.find("<!DOCTYPE") != std::string_view::npos || text.find("<!doctype") != std::string_view::npos) {
        return nullptr;
    }
    // libxml2's global state is set up once under call_once, so concurrent first calls from
    // several threads do not race.
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    // NONET forbids network fetches, NOERROR and NOWARNING keep libxml2 from printing, and NOCDATA
    // merges CDATA sections into plain text so Text reads them; entity substitution is not
    // requested.
    Doc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    // A second guard: a parsed internal subset rejects the document even if the text search above
    // found no declaration.
    if (!doc || doc->intSubset != nullptr) return nullptr;
    return doc;
}

// Matches an element by namespace URI and local name; text, comments and elements without a
// namespace never match.
bool Is(const xmlNode* n, const char* ns, const char* name) {
    return n != nullptr && n->type == XML_ELEMENT_NODE && n->ns != nullptr && n->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// Only direct children are searched, and a null parent yields null, so calls can be chained
// through absent elements.
const xmlNode* Child(const xmlNode* parent, const char* ns, const char* name) {
    if (parent == nullptr) return nullptr;
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
        if (Is(c, ns, name)) return c;
    }
    return nullptr;
}

// The first element below `root` (depth first) of that name.
const xmlNode* Find(const xmlNode* root, const char* ns, const char* name, int depth = 0) {
    // Recursion stops beyond depth 32, so a deeply nested answer cannot exhaust the stack; deeper
    // matches are reported as not found.
    if (root == nullptr || depth > 32) return nullptr;
    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
        if (Is(c, ns, name)) return c;
        if (const xmlNode* found = Find(c, ns, name, depth + 1)) return found;
    }
    return nullptr;
}

// The element's text, trimmed; false when it is longer than `limit`.
bool Text(const xmlNode* n, std::string* out, size_t limit = kMaxFieldBytes) {
    out->clear();
    if (n == nullptr) return true;
    // xmlNodeGetContent joins the text of all descendants, so nested elements' text is included; a
    // missing node or content counts as empty and fits.
    xmlChar* content = xmlNodeGetContent(n);
    if (content == nullptr) return true;
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    // Only space, tab, CR and LF are trimmed; for all-blank text b is npos and the result is
    // empty.
    size_t b = text.find_first_not_of(" \t\r\n");
    size_t e = text.find_last_not_of(" \t\r\n");
    *out = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
    return out->size() <= limit;
}

// A blank-separated list, each item bounded, at most kMaxListItems.
bool List(const xmlNode* n, std::vector<std::string>* out) {
    std::string text;
    // The whole text may hold up to 64 items of 1024 bytes, and each item is checked on its own
    // too; the count check runs before each push, so a 65th item fails the list even when it is
    // short.
    if (!Text(n, &text, kMaxFieldBytes * kMaxListItems)) return false;
    out->clear();
    size_t pos = 0;
    while ((pos = text.find_first_not_of(" \t\r\n", pos)) != std::string::npos) {
        size_t end = text.find_first_of(" \t\r\n", pos);
        std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (item.size() > kMaxFieldBytes || out->size() == kMaxListItems) return false;
        out->push_back(std::move(item));
        pos = end == std::string::npos ? text.size() : end;
    }
    return true;
}

// Returns the Body of a SOAP 1.2 Envelope root, or null; the Header is optional and stays null
// when absent, which Child tolerates.
const xmlNode* Body(const xmlDoc* doc, const xmlNode** header) {
    const xmlNode* root = xmlDocGetRootElement(const_cast<xmlDoc*>(doc));
    if (!Is(root, kSoap, "Envelope")) return nullptr;
    if (header != nullptr) *header = Child(root, kSoap, "Header");
    return Child(root, kSoap, "Body");
}

// An announcement needs a non-empty wsa:Address; missing Types, Scopes or XAddrs read as empty
// lists, but an oversized one fails the whole announcement.
bool ReadAnnouncement(const xmlNode* n, Announcement::Kind kind, Announcement* a) {
    a->kind = kind;
    const xmlNode* epr = Child(n, kAddressing, "EndpointReference");
    if (!Text(Child(epr, kAddressing, "Address"), &a->endpoint) || a->endpoint.empty()) return false;
    return List(Child(n, kDiscovery, "Types"), &a->types) && List(Child(n, kDiscovery, "Scopes"), &a->scopes) &&
           List(Child(n, kDiscovery, "XAddrs"), &a->xaddrs);
}

// Formats 16 bytes as lower-case hex in the 8-4-4-4-12 grouping after urn:uuid:, 45 characters
// plus terminator within the 64-byte buffer.
std::string Uuid(const unsigned char* b) {
    char text[64];
    std::snprintf(text, sizeof text, "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return text;
}

std::string Base64(std::string_view bytes) {
    // EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a terminating NUL, hence
    // the extra byte; the string is then cut to the returned length. A 20-byte SHA-1 gives
    // (20+2)/3*4 = 28 characters.
    std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The answer of a device service: the response element in the body, or
// what kind of failure.
ServiceAnswer ServiceBody(const xmlDoc* doc, const char* response, const xmlNode** out) {
    // A null document, which is what ReadDocument returns for refused text, and a non-SOAP root
    // both count as malformed.
    const xmlNode* body = doc ? Body(doc, nullptr) : nullptr;
    if (body == nullptr) return ServiceAnswer::kMalformed;
    if (const xmlNode* fault = Child(body, kSoap, "Fault")) {
        // The subcode names the reason: ter:NotAuthorized for refused credentials.
        std::string all;
        // The fault's whole text is searched, since the reason may sit in a nested Subcode Value
        // rather than directly under Fault.
        Text(fault, &all, kMaxMessageBytes);
        return all.find("NotAuthorized") != std::string::npos ? ServiceAnswer::kNotAuthorized : ServiceAnswer::kFault;
    }
    *out = Child(body, kDevice, response);
    // A body with neither a Fault nor the operation's response element in the device namespace is
    // malformed.
    return *out ? ServiceAnswer::kOk : ServiceAnswer::kMalformed;
}

}  // namespace

// Walks the Body's direct children: each Hello or Bye becomes one announcement, and each
// ProbeMatch inside a ProbeMatches becomes one carrying the header's RelatesTo. Other elements,
// such as a Probe, are skipped, leaving the output empty so the call fails at the end.
bool ParseDiscoveryMessage(std::string_view text, std::vector<Announcement>* out, std::string* why) {
    // Cleared first, so a caller never sees announcements left over from an earlier call.
    out->clear();
    Doc doc = ReadDocument(text);
    const xmlNode* header = nullptr;
    const xmlNode* body = doc ? Body(doc.get(), &header) : nullptr;
    if (body == nullptr) {
        *why = "not a well-formed SOAP 1.2 envelope";
        return false;
    }
    std::string relatesTo;
    // RelatesTo is read once from the Header; an absent header or element yields an empty string.
    if (!Text(Child(header, kAddressing, "RelatesTo"), &relatesTo)) {
        *why = "RelatesTo too long";
        return false;
    }
    for (const xmlNode* n = body->children; n != nullptr; n = n->next) {
        Announcement a;
        if (Is(n, kDiscovery, "Hello") || Is(n, kDiscovery, "Bye")) {
            auto kind = Is(n, kDiscovery, "Hello") ? Announcement::Kind::kHello : Announcement::Kind::kBye;
            if (!ReadAnnouncement(n, kind, &a)) {
                *why = "an announcement without endpoint, or with a field too long";
                return false;
            }
            out->push_back(std::move(a));
        } else if (Is(n, kDiscovery, "ProbeMatches")) {
            for (const xmlNode* m = n->children; m != nullptr; m = m->next) {
                if (!Is(m, kDiscovery, "ProbeMatch")) continue;
                // At most kMaxListItems (64) matches are taken across the message; a 65th fails
                // the whole message and discards the matches already read.
                if (out->size() == kMaxListItems || !ReadAnnouncement(m, Announcement::Kind::kProbeMatch, &a)) {
                    *why = "a match without endpoint, with a field too long, or too many matches";
                    out->clear();
                    return false;
                }
                // Only probe matches carry RelatesTo; Hello and Bye leave it empty.
                a.relatesTo = relatesTo;
                out->push_back(std::move(a));
            }
        }
    }
    if (out->empty()) {
        *why = "no Hello, Bye or ProbeMatch";
        return false;
    }
    return true;
}

// Compares the part after the first colon, or the whole string when there is none:
// "dn:NetworkVideoTransmitter" and "NetworkVideoTransmitter" both match, "NetworkVideo" does not.
bool IsVideoTransmitter(const std::vector<std::string>& types) {
    for (const std::string& t : types) {
        size_t colon = t.find(':');
        if ((colon == std::string::npos ? t : t.substr(colon + 1)) == "NetworkVideoTransmitter") return true;
    }
    return false;
}

// Only the first scope with the prefix is used, even if its value is empty. %XX with two hex
// digits becomes one byte, so ".../MAC/00%3A11" gives "00:11"; a % without two hex digits after it
// is kept as written.
std::string ScopeValue(const std::vector<std::string>& scopes, std::string_view key) {
    const std::string prefix = "onvif://www.onvif.org/" + std::string(key) + "/";
    for (const std::string& s : scopes) {
        if (s.rfind(prefix, 0) != 0) continue;
        std::string value;
        for (size_t i = prefix.size(); i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
                value += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                value += s[i];
            }
        }
        return value;
    }
    return {};
}

// Random bytes with the version nibble set to 4 and the top variant bits set to 10, as a random
// UUID carries.
std::string NewMessageId() {
    unsigned char r[16];
    RAND_bytes(r, sizeof r);
    r[6] = static_cast<unsigned char>((r[6] & 0x0F) | 0x40);
    r[8] = static_cast<unsigned char>((r[8] & 0x3F) | 0x80);
    return Uuid(r);
}

// A Probe carrying no Types or Scopes filter; To and Action are the fixed discovery values.
std::string ProbeMessage(const std::string& messageId) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<s:Envelope xmlns:s=\"") + kSoap + "\" xmlns:a=\"" + kAddressing + "\" xmlns:d=\"" +
           kDiscovery + "\"><s:Header><a:MessageID>" + messageId +
           "</a:MessageID><a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>"
           "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></s:Header>"
           "<s:Body><d:Probe/></s:Body></s:Envelope>";
}

// SHA-1 over the raw nonce bytes, the creation time text and the password, in that order, then
// base64; the nonce is hashed raw, not in its base64 form.
std::string PasswordDigest(std::string_view nonce, std::string_view created, std::string_view password) {
    std::string input = std::string(nonce) + std::string(created) + std::string(password);
    unsigned char sha[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), sha, &length, EVP_sha1(), nullptr);
    return Base64(std::string_view(reinterpret_cast<const char*>(sha), length));
}

// Without a user the request carries no Header at all. With one, 16 fresh random bytes serve as
// the nonce and the current UTC second as Created, and the same values go into both the digest and
// the token, so a device can recompute the digest.
std::string ServiceRequest(std::string_view operation, const std::string& user, const std::string& password) {
    std::string security;
    if (!user.empty()) {
        unsigned char nonce[16];
        RAND_bytes(nonce, sizeof nonce);
        const std::string rawNonce(reinterpret_cast<const char*>(nonce), sizeof nonce);
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char created[32];
        // UTC to the second with a trailing Z: 20 characters plus terminator fit in 32.
        std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
        std::string escapedUser;
        // Only < and & are escaped, the two characters that would break element text; the password
        // itself never appears in the message, only its digest.
        for (char c : user) {
            if (c == '<') escapedUser += "&lt;";
            else if (c == '&') escapedUser += "&amp;";
            else escapedUser += c;
        }
        security =
            "<s:Header><wsse:Security s:mustUnderstand=\"1\" "
            "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
            "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
            "<wsse:UsernameToken><wsse:Username>" + escapedUser +
            "</wsse:Username><wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
            PasswordDigest(rawNonce, created, password) +
            "</wsse:Password><wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
            "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" + Base64(rawNonce) +
            "</wsse:Nonce><wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security></s:Header>";
    }
    // The operation name is inserted as given, as the tds element's local name.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"") + kSoap +
           "\" xmlns:tds=\"" + kDevice + "\">" + security + "<s:Body><tds:" + std::string(operation) +
           "/></s:Body></s:Envelope>";
}

// Any of the five fields may be absent and then reads as empty; a field over 1024 bytes makes the
// answer malformed, and out is written only on success.
ServiceAnswer ParseDeviceInformation(std::string_view text, DeviceInformation* out) {
    Doc doc = ReadDocument(text);
    const xmlNode* r = nullptr;
    ServiceAnswer answer = ServiceBody(doc.get(), "GetDeviceInformationResponse", &r);
    if (answer != ServiceAnswer::kOk) return answer;
    DeviceInformation info;
    bool fits = Text(Child(r, kDevice, "Manufacturer"), &info.manufacturer) &&
                Text(Child(r, kDevice, "Model"), &info.model) &&
                Text(Child(r, kDevice, "FirmwareVersion"), &info.firmware) &&
                Text(Child(r, kDevice, "SerialNumber"), &info.serialNumber) &&
                Text(Child(r, kDevice, "HardwareId"), &info.hardwareId);
    if (!fits) return ServiceAnswer::kMalformed;
    *out = std::move(info);
    return ServiceAnswer::kOk;
}

// Reads only the first NetworkInterfaces element. The address comes from the Manual IPv4 config,
// else from FromDHCP, and Find searches below each so a nested Address is found; a missing address
// or hardware address leaves that field empty but still succeeds.
ServiceAnswer ParseNetworkInterfaces(std::string_view text, NetworkInterface* out) {
    Doc doc = ReadDocument(text);
    const xmlNode* r = nullptr;
    ServiceAnswer answer = ServiceBody(doc.get(), "GetNetworkInterfacesResponse", &r);
    if (answer != ServiceAnswer::kOk) return answer;
    const xmlNode* first = Child(r, kDevice, "NetworkInterfaces");
    if (first == nullptr) return ServiceAnswer::kMalformed;
    NetworkInterface ni;
    const xmlNode* config = Child(Child(first, kSchema, "IPv4"), kSchema, "Config");
    const xmlNode* address = Find(Child(config, kSchema, "Manual"), kSchema, "Address");
    if (address == nullptr) address = Find(Child(config, kSchema, "FromDHCP"), kSchema, "Address");
    if (!Text(Child(Child(first, kSchema, "Info"), kSchema, "HwAddress"), &ni.hwAddress) || !Text(address, &ni.ipv4)) {
        return ServiceAnswer::kMalformed;
    }
    *out = std::move(ni);
    return ServiceAnswer::kOk;
}

// Short names for messages; the fallback covers a value outside the enumeration.
const char* ServiceAnswerName(ServiceAnswer answer) {
    switch (answer) {
        case ServiceAnswer::kOk: return "ok";
        case ServiceAnswer::kNotAuthorized: return "credentials refused";
        case ServiceAnswer::kFault: return "fault";
        case ServiceAnswer::kMalformed: return "malformed answer";
    }
    return "?";
}

}  // namespace korvo::discovery
