// The connection block: the server-wide part of the set-up reply.
#pragma once

extern "C" {

// Builds ConnectionInfo and connSetupPrefix from the screens; FALSE when
// memory runs out (nothing is then kept).
int CreateConnectionBlock(void);
// Sets each screen entry's current input mask in the block, starting at
// the first screen entry, from the root windows' selections.
void UpdateRootInputMasks(char *firstScreen);

} // extern "C"
