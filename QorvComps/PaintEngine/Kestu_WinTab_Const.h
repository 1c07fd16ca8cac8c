// Pen-tablet driver interface: context and packet records, information categories and items,
// message numbers, and the entry points the tablet component calls. Fixed-width fields only
// (a Linux long is 64 bits); handles are pointer-sized.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestu {

using HCTX = void*;
using HMGR = void*;
using WTBOOL = int32_t;
using FIX32 = uint32_t;

// This is the fixed size of lcName, including its terminator.
constexpr int LC_NAMELEN = 40;

#pragma pack(push, 4)
// Packing at 4 keeps the layout at the asserted 172 bytes with no padding, so the record can be
// exchanged with the driver byte for byte.
struct TLogContextA {
    char lcName[LC_NAMELEN];
    uint32_t lcOptions;
    uint32_t lcStatus;
    uint32_t lcLocks;
    // TestActive sets this to WT_DEFBASE so incoming message numbers match the WT_ constants.
    uint32_t lcMsgBase;
    uint32_t lcDevice;
    uint32_t lcPktRate;
    // This is the bit mask of packet fields. TestActive sets it to PK_ALL_USED.
    uint32_t lcPktData;
    uint32_t lcPktMode;
    uint32_t lcMoveMask;
    // TestActive sets both button masks to 255, the low eight bits, so down and up events for
    // those buttons are reported.
    uint32_t lcBtnDnMask;
    uint32_t lcBtnUpMask;
    int32_t lcInOrgX, lcInOrgY, lcInOrgZ;
    int32_t lcInExtX, lcInExtY, lcInExtZ;
    int32_t lcOutOrgX, lcOutOrgY, lcOutOrgZ;
    int32_t lcOutExtX, lcOutExtY, lcOutExtZ;
    FIX32 lcSensX, lcSensY, lcSensZ;
    WTBOOL lcSysMode;
    int32_t lcSysOrgX, lcSysOrgY;
    int32_t lcSysExtX, lcSysExtY;
    FIX32 lcSysSensX, lcSysSensY;
};
#pragma pack(pop)
// These asserts pin the size and key offsets, so any field change that moves the layout fails to
// compile.
static_assert(sizeof(TLogContextA) == 172);
static_assert(offsetof(TLogContextA, lcOptions) == 40);
static_assert(offsetof(TLogContextA, lcMsgBase) == 52);
static_assert(offsetof(TLogContextA, lcPktData) == 64);
static_assert(offsetof(TLogContextA, lcBtnDnMask) == 76);
static_assert(offsetof(TLogContextA, lcBtnUpMask) == 80);
static_assert(offsetof(TLogContextA, lcInOrgX) == 84);
static_assert(offsetof(TLogContextA, lcSensX) == 132);
static_assert(offsetof(TLogContextA, lcSysMode) == 144);
static_assert(offsetof(TLogContextA, lcSysSensY) == 168);

// This is the layout of the DVC_NPRESSURE item. Pressure copies it only when at least 16 bytes
// arrive.
struct TAxis {
    int32_t axMin;
    int32_t axMax;
    uint32_t axUnits;
    uint32_t axResolution;
};
static_assert(sizeof(TAxis) == 16);

struct TTabletPosition {
    int32_t X;
    int32_t Y;
};
struct TOrientation {
    int32_t orAzimuth;
    int32_t orAltitude;
    int32_t orTwist;
};
struct TRotation {
    int32_t roPitch;
    int32_t roRoll;
    int32_t roYaw;
};

// The packet that the component's packet-data mask (PK_ALL_USED) selects.
struct TTabletPacket {
    // The fields follow the ascending bit order of the PK_ flags in PK_ALL_USED, from PK_CONTEXT
    // through PK_ROTATION. Changing either the order or the mask breaks WTPacket's fill.
    HCTX pkContext;
    uint32_t pkStatus;
    uint32_t pkCursor;
    int32_t pkButtons;
    TTabletPosition pkPosition;
    // ReadPacket copies this into the atomic pressure value.
    uint32_t pkPressure;
    uint32_t pkTangPress;
    TOrientation pkOrientation;
    TRotation pkRotation;
};

// ---- Information categories and items ----
constexpr uint32_t WTI_INTERFACE = 1;
// These item numbers apply within the WTI_INTERFACE category. The WTI_STATUS, WTI_DEVICES,
// WTI_CURSORS and WTI_EXTENSIONS items below work the same way within theirs.
constexpr uint32_t IFC_WINTABID = 1;
constexpr uint32_t IFC_SPECVERSION = 2;
constexpr uint32_t IFC_IMPLVERSION = 3;
constexpr uint32_t IFC_NDEVICES = 4;
constexpr uint32_t IFC_NCURSORS = 5;
constexpr uint32_t IFC_NCONTEXTS = 6;
constexpr uint32_t WTI_STATUS = 2;
constexpr uint32_t STA_CONTEXTS = 1;
constexpr uint32_t STA_PKTRATE = 3;
// DefaultCTX reads this category with index 0 into a TLogContextA.
constexpr uint32_t WTI_DEFCONTEXT = 3;
constexpr uint32_t WTI_DEVICES = 100;
constexpr uint32_t DVC_NAME = 1;
constexpr uint32_t DVC_NPRESSURE = 15;
constexpr uint32_t WTI_CURSORS = 200;
constexpr uint32_t CSR_NAME = 1;
constexpr uint32_t WTI_EXTENSIONS = 300;
constexpr uint32_t EXT_NAME = 1;

// ---- Context options and packet data ----
constexpr uint32_t CXO_SYSTEM = 0x0001;
// TestActive adds these three options to the default context's own options.
constexpr uint32_t CXO_MESSAGES = 0x0004;
constexpr uint32_t CXO_CSRMESSAGES = 0x0008;

constexpr uint32_t PK_CONTEXT = 0x0001;
constexpr uint32_t PK_STATUS = 0x0002;
constexpr uint32_t PK_CURSOR = 0x0020;
constexpr uint32_t PK_BUTTONS = 0x0040;
constexpr uint32_t PK_X = 0x0080;
constexpr uint32_t PK_Y = 0x0100;
constexpr uint32_t PK_NORMAL_PRESSURE = 0x0400;
constexpr uint32_t PK_TANGENT_PRESSURE = 0x0800;
constexpr uint32_t PK_ORIENTATION = 0x1000;
constexpr uint32_t PK_ROTATION = 0x2000;
constexpr uint32_t PK_ALL_USED = PK_CONTEXT | PK_STATUS | PK_CURSOR | PK_BUTTONS | PK_X | PK_Y | PK_NORMAL_PRESSURE |
                                 PK_TANGENT_PRESSURE | PK_ORIENTATION | PK_ROTATION;
// The check confirms the sum of the ten flags: 0x1 + 0x2 gives 0x3, adding 0x20, 0x40 and 0x80
// gives 0xE3, adding 0x100, 0x400 and 0x800 gives 0xDE3, and adding 0x1000 and 0x2000 gives
// 0x3DE3.
static_assert(PK_ALL_USED == 0x3DE3);

// ---- Messages: the context's message base plus 0 to 7 ----
constexpr uint32_t WT_DEFBASE = 0x7FF0;
// WndProc uses these fixed values. They only hold while lcMsgBase equals WT_DEFBASE.
constexpr uint32_t WT_PACKET = WT_DEFBASE + 0;
constexpr uint32_t WT_CTXOPEN = WT_DEFBASE + 1;
constexpr uint32_t WT_CTXCLOSE = WT_DEFBASE + 2;
constexpr uint32_t WT_CTXUPDATE = WT_DEFBASE + 3;
constexpr uint32_t WT_CTXOVERLAP = WT_DEFBASE + 4;
constexpr uint32_t WT_PROXIMITY = WT_DEFBASE + 5;
constexpr uint32_t WT_INFOCHANGE = WT_DEFBASE + 6;
constexpr uint32_t WT_CSRCHANGE = WT_DEFBASE + 7;

// ---- Entry points ----
// The driver's exported names, in binding order.
inline constexpr std::array<const char*, 37> WintabEntryPointNames = {
    "WTInfoA", "WTOpenA", "WTClose", "WTPacketsGet", "WTPacket", "WTEnable", "WTOverlap", "WTConfig", "WTGetA",
    "WTSetA", "WTExtGet", "WTExtSet", "WTSave", "WTRestore", "WTPacketsPeek", "WTDataGet", "WTDataPeek",
    "WTQueuePacketsEx", "WTQueueSizeGet", "WTQueueSizeSet", "WTMgrOpen", "WTMgrClose", "WTMgrContextEnum",
    "WTMgrContextOwner", "WTMgrDefContext", "WTMgrDefContextEx", "WTMgrDeviceConfig", "WTMgrConfigReplaceExA",
    "WTMgrPacketHookExA", "WTMgrPacketUnHook", "WTMgrPacketHookNext", "WTMgrExt", "WTMgrCsrEnable",
    "WTMgrCsrButtonMap", "WTMgrCsrPressureBtnMarksEx", "WTMgrCsrPressureResponse", "WTMgrCsrExt"};

// Indexes of the seven the component calls.
enum TWintabEntry : size_t {
    // These are positions in WintabEntryPointNames. For example, 4 is "WTPacket" (3 is
    // "WTPacketsGet") and 8 is "WTGetA", so editing the name list means checking these values.
    epWTInfoA = 0, epWTOpenA = 1, epWTClose = 2, epWTPacket = 4, epWTEnable = 5, epWTGetA = 8, epWTSetA = 9
};

// Window handle as the driver sees it: pointer-sized.
using TWTWindow = void*;
// Size of the item written (or needed, for a null buffer); 0 when there is none.
using TWTInfoA = uint32_t (*)(uint32_t wCategory, uint32_t nIndex, void* lpOutput);
using TWTOpenA = HCTX (*)(TWTWindow hWnd, TLogContextA* lpLogCtx, WTBOOL fEnable);
using TWTClose = WTBOOL (*)(HCTX hCtx);
using TWTPacket = WTBOOL (*)(HCTX hCtx, uint32_t wSerial, void* lpPkt);
using TWTEnable = WTBOOL (*)(HCTX hCtx, WTBOOL fEnable);
using TWTGetA = WTBOOL (*)(HCTX hCtx, TLogContextA* lpLogCtx);
using TWTSetA = WTBOOL (*)(HCTX hCtx, TLogContextA* lpLogCtx);

} // namespace kestu
