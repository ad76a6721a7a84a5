// The readers of the server's game events: one function per received packet
// id, each taking the payload (just past the id byte) and its length. They
// update GameState and the Player records, change the map for block actions,
// and answer the handshake, version and extension requests.
#pragma once

#include "net/network.h"

#include <cstddef>
#include <cstdint>

// Puts every reader into the dispatch table: the game events, ids 0..17,
// 20..28, 30, 31, 33, 60 and 64, and the map transfer's 18 and 19;
// read_PacketStateData ends by installing the downloaded map.
// Ids 29, 32 and 34 are only sent.
void events_register(PacketHandler table[256]);

// A new connection: join lines held for the team names are dropped, and the
// names count as unknown until the state data brings them.
void events_reset();

void read_PacketPositionData(const uint8_t* payload, size_t length);
void read_PacketOrientationData(const uint8_t* payload, size_t length);
void read_PacketWorldUpdate(const uint8_t* payload, size_t length);
void read_PacketInputData(const uint8_t* payload, size_t length);
void read_PacketWeaponInput(const uint8_t* payload, size_t length);
void read_PacketSetHp(const uint8_t* payload, size_t length);
void read_PacketGrenade(const uint8_t* payload, size_t length);
void read_PacketSetTool(const uint8_t* payload, size_t length);
void read_PacketSetColor(const uint8_t* payload, size_t length);
void read_PacketExistingPlayer(const uint8_t* payload, size_t length);
void read_PacketShortPlayerData(const uint8_t* payload, size_t length);
void read_PacketMoveObject(const uint8_t* payload, size_t length);
void read_PacketCreatePlayer(const uint8_t* payload, size_t length);
void read_PacketBlockAction(const uint8_t* payload, size_t length);
void read_PacketBlockLine(const uint8_t* payload, size_t length);
void read_PacketStateData(const uint8_t* payload, size_t length);
void read_PacketKillAction(const uint8_t* payload, size_t length);
void read_PacketChatMessage(const uint8_t* payload, size_t length);
void read_PacketPlayerLeft(const uint8_t* payload, size_t length);
void read_PacketTerritoryCapture(const uint8_t* payload, size_t length);
void read_PacketProgressBar(const uint8_t* payload, size_t length);
void read_PacketIntelCapture(const uint8_t* payload, size_t length);
void read_PacketIntelPickup(const uint8_t* payload, size_t length);
void read_PacketIntelDrop(const uint8_t* payload, size_t length);
void read_PacketRestock(const uint8_t* payload, size_t length);
void read_PacketFogColor(const uint8_t* payload, size_t length);
void read_PacketWeaponReload(const uint8_t* payload, size_t length);
void read_PacketChangeWeapon(const uint8_t* payload, size_t length);
void read_PacketHandshakeInit(const uint8_t* payload, size_t length);
void read_PacketVersionGet(const uint8_t* payload, size_t length);
void read_PacketExtInfo(const uint8_t* payload, size_t length);
void read_PacketPlayerProperties(const uint8_t* payload, size_t length);
