/* The floor of "kalvo-cli status": a plain C program over pcsc-lite that reads the four PIN records of the
 * version-6 card in the first reader that holds one, each over its own connection and transaction, as the
 * status query does (SELECT, GET DATA, GET RESPONSE: 12 APDUs), and prints nothing. Exit 0 when all four were
 * read. Run beside kalvo-cli by bench/cli/status_vs_floor.sh. */
#include <PCSC/winscard.h>
#include <stdio.h>
#include <string.h>

static const BYTE kSelect[] = {0x00, 0xA4, 0x04, 0x0C, 0x0C, 0xA0, 0x00, 0x00, 0x00, 0x18,
                               0x40, 0x00, 0x00, 0x01, 0x63, 0x42, 0x00};

static int ReadRecord(SCARDCONTEXT context, const char* reader, BYTE keyReference) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    if (SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card,
                     &protocol) != SCARD_S_SUCCESS)
        return 0;
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    SCardBeginTransaction(card);
    BYTE answer[258];
    DWORD length = sizeof answer;
    int ok = SCardTransmit(card, pci, kSelect, sizeof kSelect, NULL, answer, &length) == SCARD_S_SUCCESS &&
             length >= 2 && answer[length - 2] == 0x90;
    const BYTE getData[] = {0x00, 0xCB, 0x00, 0xFF, 0x10, 0xA0, 0x0E, 0x83, 0x01, keyReference, 0x8C,
                            0x80, 0xDF, 0x21, 0x80, 0xDF, 0x27, 0x80, 0xDF, 0x28, 0x80};
    length = sizeof answer;
    ok = ok && SCardTransmit(card, pci, getData, sizeof getData, NULL, answer, &length) == SCARD_S_SUCCESS &&
         length >= 2 && answer[length - 2] == 0x61;
    if (ok) {
        const BYTE getResponse[] = {0x00, 0xC0, 0x00, 0x00, answer[length - 1]};
        length = sizeof answer;
        ok = SCardTransmit(card, pci, getResponse, sizeof getResponse, NULL, answer, &length) ==
                 SCARD_S_SUCCESS &&
             length >= 2 && answer[length - 2] == 0x90;
    }
    SCardEndTransaction(card, SCARD_LEAVE_CARD);
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    return ok;
}

int main(void) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context) != SCARD_S_SUCCESS)
        return 3;
    char readers[4096];
    DWORD size = sizeof readers;
    if (SCardListReaders(context, NULL, readers, &size) != SCARD_S_SUCCESS)
        return 4;
    int read = 0;
    for (const char* reader = readers; *reader != '\0' && read == 0; reader += strlen(reader) + 1) {
        SCARD_READERSTATE state = {.szReader = reader, .dwCurrentState = SCARD_STATE_UNAWARE};
        if (SCardGetStatusChange(context, 0, &state, 1) != SCARD_S_SUCCESS ||
            !(state.dwEventState & SCARD_STATE_PRESENT))
            continue;
        const BYTE keyReferences[] = {0x11, 0x81, 0x82, 0x83};
        for (int i = 0; i < 4; ++i)
            read += ReadRecord(context, reader, keyReferences[i]);
    }
    SCardReleaseContext(context);
    return read == 4 ? 0 : 5;
}
