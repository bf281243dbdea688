// Resource identifiers shared by the program's resource script and the code
// that loads them. Kept to plain #defines: the resource compiler reads it too.
#pragma once

#define VELQUORA_IDI_APP 1
#define VELQUORA_IDI_PLAY 101
#define VELQUORA_IDI_PAUSE 102
#define VELQUORA_IDI_STOP 103
