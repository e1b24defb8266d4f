#ifndef KLV05_PROTOCOL_BUILDERS_H
#define KLV05_PROTOCOL_BUILDERS_H

// Request builders of the AdrIS command catalogue. Each returns a ready packet (typ tpNorm
// and typOdp toAuto unless noted, crc computed unless noted; the link recomputes it
// anyway when AutoObliczajCRC is on), or appends a series to a TPaczkiList.
// Empty multi-packet transfers and transfers that would run past the end of the EEPROM
// throw ProtocolError with a text naming the builder.

#include "protocol/paczka.h"
#include "protocol/records.h"

#include <cstdint>
#include <span>

namespace klv05::protocol {

// The common shape: a cleared packet with these fields and data.
TPaczka PodajPaczke(uint8_t Adres, uint8_t Komenda, std::span<const uint8_t> data = {},
                    bool obliczCrc = true, TTypPaczki typ = TTypPaczki::tpNorm,
                    TTypOdp typOdp = TTypOdp::toAuto, int32_t PaczkaData = 0);

// Identity (answers with a 1-byte length whatever the status says).
TPaczka PodajPaczkeRec_GetInfo(uint8_t Adres);
TPaczka PodajPaczkeRec_GetInfo2(uint8_t Adres);
// To kBootloaderAddress, sent with a 2-byte length: 7F C5 01 00 00 45.
TPaczka PodajPaczkeRec_LdrGetInfo();

TPaczka PodajPaczke_ClrError(uint8_t Adres);
TPaczka PodajPaczke_ClrReset(uint8_t Adres);
TPaczka PodajPaczke_SetAdres(uint8_t Adres, uint8_t NewAdres1);
TPaczka PodajPaczke_SetAdres(uint8_t Adres, uint8_t NewAdres1, uint8_t NewAdres2);
TPaczka PodajPaczke_Reset(uint8_t Adres);
TPaczka PodajPaczke_SetTrybEI(uint8_t Adres);
TPaczka PodajPaczke_GetSN(uint8_t Adres);
TPaczka PodajPaczke_SetSN(uint8_t Adres, uint16_t SN);
TPaczka PodajPaczke_KalibDoEEPROMa(uint8_t Adres);

// EEPROM in 16-byte pages.
TPaczka PodajPaczke_EEPROM_GetFreePagesCount(uint8_t Adres); // no crc
TPaczka PodajPaczke_EEPROM_Get(uint8_t Adres, uint8_t Page, int32_t PaczkaData = 0);
TPaczka PodajPaczke_EEPROM_Set(uint8_t Adres, uint8_t Page, const TAdrISEeprom_Data& Data,
                               int32_t PaczkaData = 0);
// EEPROM by byte address, up to 128 bytes per packet (more throws ProtocolError).
TPaczka PodajPaczke_EEPROM_Ex_Get(uint8_t Adres, uint16_t Addr, uint8_t Count,
                                  int32_t PaczkaData = 0);
TPaczka PodajPaczke_EEPROM_Ex_Set(uint8_t Adres, uint16_t Addr, std::span<const uint8_t> Data,
                                  int32_t PaczkaData = 0);

TPaczka PodajPaczke_GetRTC_DT(uint8_t Adres);
TPaczka PodajPaczke_SetRTC_DT(uint8_t Adres, const TAdrISRec_RTC_DT& DT);
TPaczka PodajPaczke_SetRTC_DT(uint8_t Adres, TDateTime DateTime);

TPaczka PodajPaczke_GetProgInfo(uint8_t Adres);
TPaczka PodajPaczke_GetDevInfo(uint8_t Adres);
TPaczka PodajPaczke_GetProgDevInfo(uint8_t Adres);
TPaczka PodajPaczke_GetBtldrInfo(uint8_t Adres);
TPaczka PodajPaczke_GetProgOKInfo(uint8_t Adres);
TPaczka PodajPaczke_GetProgOKData(uint8_t Adres);
TPaczka PodajPaczke_GetDistribInfo(uint8_t Adres);
TPaczka PodajPaczke_GetAPIInfo(uint8_t Adres);

// User's and maker's data: written as 128 bytes (record, then 0xFF), no crc.
TPaczka PodajPaczke_GetUserData(uint8_t Adres);
TPaczka PodajPaczke_SetUserData(uint8_t Adres, const TAdrISRec_UserData& cfg);
TPaczka PodajPaczke_GetAdrISmyData(uint8_t Adres);
TPaczka PodajPaczke_SetAdrISmyData(uint8_t Adres, const TAdrISRec_AdrIS_MyData& cfg);

// Multi-packet transfers, appended to pl in order. Page numbers run on from Page and
// EEPROM addresses from Addr; a read past the last page or address wraps as the device
// counts, a write that would run past it throws.
void PodajPaczki_EEPROM_Get(TPaczkiList& pl, uint8_t Adres, uint8_t Page, uint16_t SizeBytes,
                            int32_t PaczkaData = 0);
void PodajPaczki_EEPROM_Set(TPaczkiList& pl, uint8_t Adres, uint8_t Page,
                            std::span<const uint8_t> Buf, int32_t PaczkaData = 0);
void PodajPaczki_EEPROM_Set(TPaczkiList& pl, uint8_t Adres, uint8_t Page, const uint8_t* pb,
                            uint16_t Count, int32_t PaczkaData);
void PodajPaczki_EEPROM_Ex_Get(TPaczkiList& pl, uint8_t Adres, uint16_t Addr, uint32_t SizeBytes,
                               int32_t PaczkaData = 0);
// PageSize (the EEPROM's page size) must divide 128; a last partial chunk is padded with
// zeros to a whole page.
void PodajPaczki_EEPROM_Ex_Set(TPaczkiList& pl, uint8_t Adres, uint16_t Addr,
                               std::span<const uint8_t> Buf, int32_t PaczkaData, uint8_t PageSize);
void PodajPaczki_EEPROM_Ex_Set(TPaczkiList& pl, uint8_t Adres, uint16_t Addr, const uint8_t* pb,
                               uint16_t Count, int32_t PaczkaData, uint8_t PageSize);

} // namespace klv05::protocol

#endif
