// Config request, Config response and gateway configuration parsing.
#include "korvelinsql/transport/config_handshake.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "korvelinsql/outcome/driver_errors.h"
#include "korvelinsql/outcome/driver_log.h"
#include "korvelinsql/outcome/driver_utils.h"
#include "korvelinsql/transport/network_io.h"
#include "util/kernel_utils.h"

namespace korvelinsql {

namespace {

// Reads the optional tail of an item field by field: a field that does not
// fit in what remains is left at zero and the next one is tried in its place.
class TailReader {
 public:
  explicit TailReader(ByteView d) : d_(d) {}
  // Like the wider reads below, leaves v untouched when the data has run out, so the caller's
  // default survives.
  void u8(uint8_t& v) {
    if (left() >= 1) v = d_[at_++];
  }
  void u32(uint32_t& v) {
    // The comma keeps both steps under the one condition: the value is read at the old position
    // before at_ moves on. With four bytes left, a following u64 reads nothing and moves nothing,
    // so a later u32 can still use those four bytes.
    if (left() >= 4) v = getU32(d_, at_), at_ += 4;
  }
  void u64(uint64_t& v) {
    if (left() >= 8) v = getU64(d_, at_), at_ += 8;
  }
  void skip(size_t n) {
    if (left() >= n) at_ += n;
  }

 private:
  // Cannot wrap, because each read checks that its bytes fit before advancing at_, so at_ stays at
  // or below the size.
  size_t left() const { return d_.size() - at_; }
  ByteView d_;
  size_t at_ = 0;
};

template <typename T, typename F>
nlohmann::ordered_json listOrNull(const std::vector<T>& v, F each) {
  // An empty list becomes JSON null rather than [].
  if (v.empty()) return nullptr;
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& e : v) a.push_back(each(e));
  return a;
}

#include "korvelinsql/transport/config_tables.inc"

// Builds UTF-8 by hand: below 0x80 the byte stands for itself, and two bytes are enough for the
// rest, since a byte stops at 0xFF. For 0xE9, the top bits give 0xC3 and the low six give 0xA9. A
// zero byte gives a string holding one NUL character, not an empty string.
std::string oneChar(uint8_t b) {
  // The character whose code point is the byte's value.
  std::string s;
  if (b < 0x80) {
    s += char(b);
  } else {
    s += char(0xC0 | (b >> 6));
    s += char(0x80 | (b & 0x3F));
  }
  return s;
}

std::string trimmedText(ByteView b) { return std::string(kv::TrimSpace(asString(b))); }

// One mutex for the whole process, shared by every connection. As a function-local static it is
// created on first use, and C++ makes that safe between threads.
std::mutex& mechListLock() {
  static std::mutex m;
  return m;
}

// Copies one item of the Config response into the record. An item shorter than its fixed part
// changes nothing, extra bytes are ignored, and a repeated item overwrites the fields set by the
// earlier one.
void readItem(ConfigRecord& c, uint16_t code, ByteView d) {
  switch (code) {
    case 1:
      if (d.size() >= 1) c.M_sDefaultTransactionSemantics = oneChar(d[0]);
      return;
    case 6:
      if (d.size() >= 2) {
        c.M_uANSIDateTimeSupport = d[0];
        c.M_sDefaultDateForm = oneChar(d[1]);
      }
      return;
    case 7:
      if (d.size() >= 8) {
        c.M_sDefaultRowSize = oneChar(d[0]);
        // Byte 1 is not read; the count sits at offset 2 and the size at offset 4. The bytes 'V'
        // 0, 0 9, 0 0 3 0xE8 give "V", 9 and 1000. Whatever follows the eighth byte goes to the
        // tail reader.
        c.M_uMaxMultiTSRSegmentCount = getU16(d, 2);
        c.M_uMaxMultiTSRSegmentSize = getU32(d, 4);
        TailReader t(d.subspan(8));
        readItem7Tail(c, t);
      }
      return;
    case 13:
      // 62 is the 30-byte text plus the 32-byte text, so both subspans below stay in range.
      if (d.size() >= 62) {
        c.M_sPDEVersion = trimmedText(d.subspan(0, 30));
        c.M_sDatabaseVersion = trimmedText(d.subspan(30, 32));
        c.M_uDatabaseVersionNumber = composeParseAllUint32(c.M_sDatabaseVersion, 2, 3);
      }
      return;
    default:
      // A fixed length of zero means the code is not a flag item, and it is dropped without an
      // error. The reader starts at byte 0 here, so fields beyond the fixed length are filled only
      // as far as the data reaches.
      if (size_t fixed = flagItemFixedLength(code); fixed && d.size() >= fixed) {
        TailReader t(d);
        readFlagItem(c, code, t);
      }
      return;
  }
}

}  // namespace

// The body adds up to 50 bytes: 4 for the lead, 8 and 16 for features 2 and 1, then 4, 5, 5, 4 and
// 4 for the others. Each feature costs four header bytes plus its data. Feature 2 goes before
// feature 1, and the tests compare the exact bytes.
Bytes clientConfigParcel() {
  static const uint8_t kLead[] = {0, 0, 0, 1};
  static const uint8_t kF2[] = {0x0E, 0x0A, 0x00, 0x01};
  static const uint8_t kOne[] = {1};
  Bytes f2 = makeFeature(2, {ByteView(kF2)});
  Bytes f1 = makeFeature(1, {asBytes("RXU 15.00.00")});
  Bytes f4 = makeFeature(4, Pieces{});
  Bytes f8 = makeFeature(8, {ByteView(kOne)});
  Bytes f11 = makeFeature(11, {ByteView(kOne)});
  Bytes f14 = makeFeature(14, Pieces{});
  Bytes f15 = makeFeature(15, Pieces{});
  return makeParcel(PCLCLIENTCONFIG, {ByteView(kLead), f2, f1, f4, f8, f11, f14, f15});
}

Bytes configRequestMessage(KorvelinConnection& conn) {
  Bytes parcel = clientConfigParcel();
  ByteView parcels[] = {parcel};
  // Each call uses up one nonce, even if the message is never sent, so build a request only when
  // it will go out. The first request of a new connection carries nonce 0 and leaves the counter
  // at 1.
  return makeMessage(kClassRequest, kKindConfig, conn.m_uSessionNo, conn.m_uCryptoNonce++, 0, kCharsetUTF8, parcels);
}

// Reads the fixed part strictly in order, since each count says where the next group starts, then
// walks the items until the bytes run out. The connection serves only for logging and error text;
// the caller stores the result.
kv::Result<ConfigRecord> parseConfigResponse(const KorvelinConnection& conn, ByteView body) {
  Tracef(conn.LogBits(), "> enter parseConfigResponse {}", conn.String());
  // The destructor writes the leave line on every return, including the early ones through cut.
  struct Leave {
    const KorvelinConnection& c;
    ~Leave() { Tracef(c.LogBits(), "< leave parseConfigResponse {}", c.String()); }
  } leave{conn};
  ConfigRecord c;
  ByteReader r(body);
  auto cut = [&](std::string_view what) {
    return makeDriverError(conn, {}, fmt::format("Config Response parcel is cut short in its {}", what));
  };
  if (!r.u32(c.M_uFirstSessionNumber) || !r.u32(c.M_uFirstRequestNumber) || !r.u16(c.M_uMaxSessionCount) ||
      !r.u16(c.M_uIFPCount))
    return cut("numbering fields");
  // An entry takes four bytes: two for the number, one for the state and one skipped. Checking the
  // whole array first is what lets the loop ignore the results of its reads; the two lists below
  // rely on the same order.
  if (r.remaining() < size_t(c.M_uIFPCount) * 4) return cut("processor entries");
  for (uint16_t i = 0; i < c.M_uIFPCount; ++i) {
    VProc v;
    r.u16(v.M_uVProcNumber);
    r.u8(v.M_uVProcState);
    r.skip(1);
    c.M_aVProcs.push_back(v);
  }
  if (!r.u16(c.M_uAMPCount) || r.remaining() < size_t(c.M_uAMPCount) * 2) return cut("AMP numbers");
  for (uint16_t i = 0; i < c.M_uAMPCount; ++i) {
    uint16_t n;
    r.u16(n);
    c.M_auAMPNumbers.push_back(n);
  }
  // 32 bytes per character set: code, hash and a 30-byte name padded with spaces.
  if (!r.u8(c.M_uDefaultCharsetCode) || !r.skip(1) || !r.u16(c.M_uCharsetCount) ||
      r.remaining() < size_t(c.M_uCharsetCount) * 32)
    return cut("character sets");
  for (uint16_t i = 0; i < c.M_uCharsetCount; ++i) {
    Charset s;
    ByteView name;
    r.u8(s.M_uCharsetCode);
    r.u8(s.m_uInternationalHash);
    r.bytes(30, name);
    s.M_sCharsetName = trimmedText(name);
    c.M_aCharsets.push_back(std::move(s));
  }
  uint8_t inDoubt = 0;
  if (!r.u8(inDoubt) || !r.u8(c.m_uExtensionAreaFollows)) return cut("in-doubt and extension bytes");
  c.M_sInDoubtSessionsExist = oneChar(inDoubt);
  // The walk goes by the bytes left, not by the extension byte. One to three leftover bytes cannot
  // hold an item header and are ignored. The item length counts the data only, without its four
  // header bytes.
  while (r.remaining() >= 4) {
    uint16_t code = 0, len = 0;
    ByteView data;
    r.u16(code);
    r.u16(len);
    if (!r.bytes(len, data)) break;  // a length past the end ends the walk
    readItem(c, code, data);
  }
  // The guard avoids building the JSON text when debug logging is off.
  if (conn.Logging(kLogDebug)) Debugf(conn.LogBits(), "Config Response = {}", configResponseJson(c));
  return c;
}

// Has no error result: a body under four bytes or a zero lead word gives the default record, and a
// bad item length keeps what was read before it.
GtwConfig parseGtwConfig(const KorvelinConnection& conn, ByteView parcel) {
  Tracef(conn.LogBits(), "> enter parseGtwConfig {}", conn.String());
  GtwConfig g;
  ByteView body = constrainedParcelBody(parcel);
  if (body.size() >= 4 && getU32(body, 0) != 0) {
    size_t at = 4;
    // The check on len below keeps at within the body, so this unsigned subtraction cannot wrap.
    while (body.size() - at > 3) {
      uint16_t code = getU16(body, at), len = getU16(body, at + 2);
      // Here the length includes the four header bytes, unlike the Config response items. Below 4,
      // the data size would wrap, and a length of 0 would never advance.
      if (len < 4 || len > body.size() - at) break;
      ByteView d = body.subspan(at + 4, len - 4);
      // Advances before the switch, so unknown and short items are stepped over as well.
      at += len;
      switch (code) {
        case 1: if (d.size() >= 1) g.m_uSSO = d[0]; break;
        case 2: if (d.size() >= 4) g.m_abyKVGSSVersion.assign(d.begin(), d.begin() + 4); break;
        // The presence of the item is the signal; its data is not looked at. Items 5, 6 and 7 work
        // the same way.
        case 3: g.m_bUTF16Creds = true; break;
        case 4: if (d.size() >= 2) g.m_uNodeId = getU16(d, 0); break;
        case 5: g.m_bRecoverableProtocol = true; break;
        case 6: g.m_bControlData = true; break;
        case 7: g.m_bRedrive = true; break;
        case 10: if (d.size() >= 1) g.m_uSecurityPolicy = d[0]; break;
        case 12: if (d.size() >= 1) g.m_uNegoMech = d[0]; break;
        case 15: {
          ByteReader r(d);
          ByteView id, url;
          // Both strings must parse before either is stored, so a cut second string leaves both
          // fields unset.
          if (consumeVarchar(r, id) && consumeVarchar(r, url)) {
            g.m_sIdentityProviderClientID = asString(id);
            g.m_sIdentityProviderURL = asString(url);
          }
          break;
        }
        case 16:
          if (d.size() >= 2) {
            g.m_bSupportsTLS = true;
            g.m_byLegacyPort = d[0];
            g.m_byHTTPSPort = d[1];
          }
          break;
        default: break;
      }
    }
  }
  Debugf(conn.LogBits(),
         "GtwConfig Response = {{m_uSSO:{} m_abyKVGSSVersion:{} m_bUTF16Creds:{} m_uNodeId:{} m_bRecoverableProtocol:{} "
         "m_bControlData:{} m_bRedrive:{} m_uSecurityPolicy:{} m_uNegoMech:{} m_sIdentityProviderClientID:{} "
         "m_sIdentityProviderURL:{} m_bSupportsTLS:{} m_byLegacyPort:{} m_byHTTPSPort:{}}}",
         g.m_uSSO, formatByteSliceAsHexDigits(ByteView(g.m_abyKVGSSVersion), ""), g.m_bUTF16Creds, g.m_uNodeId,
         g.m_bRecoverableProtocol, g.m_bControlData, g.m_bRedrive, g.m_uSecurityPolicy, g.m_uNegoMech,
         g.m_sIdentityProviderClientID, g.m_sIdentityProviderURL, g.m_bSupportsTLS, g.m_byLegacyPort, g.m_byHTTPSPort);
  Tracef(conn.LogBits(), "< leave parseGtwConfig {}", conn.String());
  return g;
}

std::string configResponseJson(const ConfigRecord& c) {
  // Names and versions come from the peer and need not be UTF-8.
  return configJsonFields(c).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Sends the request, requires the Config response as the first parcel, stores it, and then handles
// the others in order. The connection is updated along the way: an error in a later parcel leaves
// the records already stored in place.
kv::Error configMessageHandshake(KorvelinConnection& conn, Socket* socket) {
  Bytes request = configRequestMessage(conn);
  auto reply = socketSendAndReceive(conn, socket, request);
  if (!reply.ok()) return reply.error();
  // Made only when needed: a driver error resolves its calling frames,
  // which costs milliseconds, and every session of a bulk load shakes hands.
  auto missing = [&] {
    return makeDriverError(conn, {}, "The Korvelin Database did not provide the expected Config Response parcel");
  };
  // A view into reply, which therefore has to live until the loop below is done.
  ByteView body = ByteView(*reply).subspan(kMessageHeaderSize);
  auto walk = getParcelHeadersFromCurrent(body);
  if (!walk.ok()) {
    // A broken body may still start with a sound ConfigResp; without one it
    // is the missing-parcel case.
    if (!checkParcelAt(body).empty() || cookedFlavor(body) != PCLCONFIGRESP) return missing();
    return makeDriverError(conn, walk.error(), "Config Response message is malformed");
  }
  if (walk->empty() || cookedFlavor((*walk)[0]) != PCLCONFIGRESP) return missing();
  auto config = parseConfigResponse(conn, constrainedParcelBody((*walk)[0]));
  if (!config.ok()) return config.error();
  conn.m_config = std::move(*config);
  size_t n = walk->size();
  for (size_t i = 0; i < n; ++i) {
    ByteView p = (*walk)[i];
    uint16_t flavor = cookedFlavor(p);
    Debugf(conn.LogBits(), "Parcel {} of {} {} {}", i + 1, n, parcelFlavorName(flavor), flavor);
    if (flavor == PCLGTWCONFIG) {
      conn.m_gtwConfig = parseGtwConfig(conn, p);
    } else if (flavor == PCLAUTHMECH) {
      // Checked for each parcel; without a client the loop goes on, so a later gateway parcel is
      // still read.
      if (!conn.m_pSecurity) {
        // The security client is not attached yet (no logon on this
        // connection): the offer is noted and passed over.
        Debugf(conn.LogBits(), "AuthMech parcel passed over: no security client attached");
        continue;
      }
      uint32_t minor = 0, major;
      {
        // The lock covers only the security call, so connections take turns there, and it is
        // released before an error is built.
        std::lock_guard lock(mechListLock());
        major = conn.m_pSecurity->appendCommonMechsList(conn.LogBits() & 0xFFFFFFFFu, minor, wholeParcel(p));
      }
      // The first refusal ends the handshake, and the remaining parcels are not handled.
      if (major != 0) return makeSecurityError(conn, "gss_append_common_mechs_list", major, minor);
      Debugf(conn.LogBits(), "gss_append_common_mechs_list SUCCESS");
    }
  }
  return {};
}

}  // namespace korvelinsql
