// A stand-in tablet driver for tests: the seven entry points the tablet component calls, over
// information items by (category, index), a default context, packets by serial, switches that
// make WTOpenA or WTPacket fail, and a log of calls. Built into the test and, with the same
// source, as a loadable module.
#pragma once

#include <cstdint>

#include "QorvComps/PaintEngine/Kestu_WinTab_Const.h"

extern "C" {
uint32_t WTInfoA(uint32_t wCategory, uint32_t nIndex, void* lpOutput);
kestu::HCTX WTOpenA(kestu::TWTWindow hWnd, kestu::TLogContextA* lpLogCtx, kestu::WTBOOL fEnable);
kestu::WTBOOL WTClose(kestu::HCTX hCtx);
kestu::WTBOOL WTPacket(kestu::HCTX hCtx, uint32_t wSerial, void* lpPkt);
kestu::WTBOOL WTEnable(kestu::HCTX hCtx, kestu::WTBOOL fEnable);
kestu::WTBOOL WTGetA(kestu::HCTX hCtx, kestu::TLogContextA* lpLogCtx);
kestu::WTBOOL WTSetA(kestu::HCTX hCtx, kestu::TLogContextA* lpLogCtx);

// Control of the fake.
void FakeWintab_Reset();
void FakeWintab_SetInfo(uint32_t category, uint32_t index, const void* data, uint32_t size);
// The size the fake claims for an item, apart from the bytes it holds (0: the bytes' size).
void FakeWintab_SetClaimedSize(uint32_t category, uint32_t index, uint32_t size);
void FakeWintab_SetPacket(uint32_t serial, const kestu::TTabletPacket* packet);
void FakeWintab_FailOpen(int fail);
void FakeWintab_FailPacket(int fail);
// The calls so far, one per line ("WTOpenA", "WTEnable 0", ...).
const char* FakeWintab_Log();
// The context last given to WTOpenA, and the window it named.
void FakeWintab_LastOpened(kestu::TLogContextA* ctx, kestu::TWTWindow* wnd);
int FakeWintab_OpenContexts();
}
