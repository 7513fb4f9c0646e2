/*
 * Releases the dialog's item reference on destruction; an empty dialog releases nothing.
 */
#include "game/items/oViewDialogItem.h"

#include "game/items/oItem.h"

zCLASS_DEFINITION(oCViewDialogItem, zCViewDialog, 0, 0)

oCViewDialogItem::~oCViewDialogItem() {
    if (item) item->Release();
}
