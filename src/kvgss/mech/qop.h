// QOP negotiation parcels. The client states what its algorithm layer can do
// in a cipher-suites parcel; the accepting side picks one QOP per level
// (Default, Low, Medium, High) and answers with a QOP parcel, which the client
// reads back into algorithm QOP records. Every element is private-class DER.
#pragma once

#include <cstdint>

#include "src/kvgss/alg/alg.h"
#include "src/kvgss/core/gss_types.h"

namespace kvgss {

inline constexpr uint32_t kMinorQopParcelDecode = 0xE10000E1;
inline constexpr uint32_t kMinorOfferDecode = 0xE10000E2;
inline constexpr uint32_t kMinorQopParcelEncode = 0xE10000E3;
inline constexpr uint32_t kMinorOfferEncode = 0xE10000E4;
inline constexpr uint32_t kMinorNoDefaultQop = 0xE10000DC;
inline constexpr uint32_t kMinorDefaultQopUnsupported = 0xE10000DD;
inline constexpr int32_t kQopLevelUnsupported = 999;

// A new copy of the process's cipher-suites parcel (the same octets every time).
uint32_t qop_build_offer(uint32_t* minor, kvgss_buffer_desc_struct* out);
uint32_t qop_check_offer(uint32_t* minor, const alg_qop* qop, const kvgss_buffer_desc_struct* offer, int32_t* supported);
uint32_t qop_offer_supports(uint32_t* minor, const alg_qop* qop, const kvgss_buffer_desc_struct* offer,
                            int32_t* supported);
uint32_t qop_offer_has_pair(uint32_t* minor, int32_t tag, int32_t value, int32_t tag2, int32_t value2,
                            const kvgss_buffer_desc_struct* offer, int32_t* found);
// Records arrays are malloc'ed; release with std::free.
uint32_t qop_select(uint32_t* minor, const kvgss_OID_desc_struct* mech, const kvgss_buffer_desc_struct* offer,
                    kvgss_buffer_desc_struct* parcel, uint32_t* count, alg_qop** records);
uint32_t qop_token_to_alg(uint32_t* minor, const kvgss_buffer_desc_struct* parcel, uint32_t* count, alg_qop** records);
// qop_token_to_alg, then every record must be one the client offered and has
// configured for that level (for a level without a list, the Default list):
// a peer cannot pick a protection the client never agreed to.
uint32_t qop_token_to_alg_checked(uint32_t* minor, const kvgss_OID_desc_struct* mech,
                                  const kvgss_buffer_desc_struct* parcel, uint32_t* count, alg_qop** records);

struct asn1_node;
uint32_t qop_read_record(uint32_t* minor, const asn1_node* node, alg_qop* out);
uint32_t qop_decode_record(uint32_t* minor, const asn1_node* node, alg_qop* out);

}  // namespace kvgss
