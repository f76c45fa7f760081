// The contract between the protocol bus and a device protocol module.
//
// A module turns the uniform camera orders into one device maker's wire protocol and back.
// It owns no socket and no thread: the bus feeds it net messages (TBX_PVM_NetMsg.h) and
// camera orders (TBX_PVM_OrderMsg.h) and calls its timer once per pass of the bus loop; the
// module asks the bus to open, feed and close TCP connections, answers orders and raises
// events through the one up-callback it was given at initialisation.
//
// Every operation runs on the bus thread, and the up-callback is called synchronously from
// inside those operations, so modules take no locks. The callee of the up-callback copies
// what it needs before it returns; the module may free or reuse its buffer right after.
#pragma once

#include "TBX_MON_Vendor.h"
#include "TBX_SYS_Clock.h"

#include <cstdint>
#include <new>

// A module serves one vendor id of TBX_MON_Vendor.h: the id selects its instance on the bus.

// Kinds of an up-call.
// Kind 0: the data is a net message the bus is to carry out (a request to the transport).
#define TBX_D_PVM_EVENT_KIND_NET_MSG 0
// Kind 1: the data is an order message going up (an order response or an event).
#define TBX_D_PVM_EVENT_KIND_ORDER_MSG 1

// The up-callback: (user pointer given at initialisation, kind, the module's vendor id,
// message, message length).
typedef void (*TBX_PVM_EventCallback)(void* in_pUser, int in_iKind, uint32_t in_dwVendorId,
                                      unsigned char* in_pData, int in_iDataLen);

// Five operations, in this order. The bus constructs the concrete class (empty tables,
// nothing that can fail), initialises it, and at its stop uninitialises and deletes it.
class TBX_I_PVM_DevProtocol {
  public:
    // Stores the vendor id, callback and user pointer and allocates the module's work
    // buffers. 1, or 0 when an allocation fails (the module is then not registered and
    // holds nothing its destructor cannot release).
    virtual int TBX_F_PVM_InitDevProtocolModule(int in_iVendorId, TBX_PVM_EventCallback in_pfnCallback,
                                                void* in_pUser) = 0;
    // Frees every device, connection, transaction, buffer and timer service the module
    // holds and returns it to its freshly constructed state; safe to run twice.
    virtual void TBX_F_PVM_UninitDevProtocolModule() = 0;
    // One net message from the bus (head _TBX_S_PVM_NET_MSG_HEAD); the buffer is the bus's
    // and valid only during the call.
    virtual void TBX_F_PVM_InputNetData(unsigned char* in_pMsg, int in_iMsgLen) = 0;
    // One order message from a camera (head _TBX_S_PVM_ORDER_MSG_HEAD); valid only during
    // the call. A module may answer with this very buffer from inside the call.
    virtual void TBX_F_PVM_InputUpOrderData(unsigned char* in_pMsg, int in_iMsgLen) = 0;
    // Periodic work, once per bus loop pass.
    virtual void TBX_F_PVM_Timer() = 0;

    // Lets whoever owns a module delete it through the interface. A module's own
    // destructor runs TBX_F_PVM_UninitDevProtocolModule.
    virtual ~TBX_I_PVM_DevProtocol() = default;
};

// Calls the up-callback on behalf of a module. With no callback stored (or no data) the
// call is skipped, the line "<in_sStep> callback is NULL." is logged, and 0 is returned so
// that the caller counts it as a failure of its step; 1 otherwise. The callback's own
// result (it has none) is never waited for.
int TBX_F_PVM_SendUpMsg(TBX_PVM_EventCallback in_pfnCallback, void* in_pUser, int in_iKind,
                        uint32_t in_dwVendorId, unsigned char* in_pData, int in_iDataLen,
                        const char* in_sStep);

// One module of the registry: the vendor id it serves, its protocol's name in log lines and
// the factory that makes an instance reading time from the clock given (constructed, not yet
// initialised; null when out of memory). Each protocol folder exports its descriptor; the
// list of all of them is in TBX_PVM_ModuleRegistry.h.
typedef TBX_I_PVM_DevProtocol* (*TBX_PFN_PVM_CREATE_MODULE)(const _TBX_S_SYS_CLOCK& in_tClock);
typedef struct _TBX_S_PVM_MODULE_DESC {
    uint32_t dwVendorId;
    const char* sName;
    TBX_PFN_PVM_CREATE_MODULE pfnCreate;
} _TBX_S_PVM_MODULE_DESC;

// The factory of a module class T whose constructor takes the clock.
template <class T> TBX_I_PVM_DevProtocol* TBX_F_PVM_CreateModule(const _TBX_S_SYS_CLOCK& in_tClock) {
    return new (std::nothrow) T(in_tClock);
}
