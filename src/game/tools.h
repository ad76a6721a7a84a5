// The four tools in the local player's hands: switching (keys, wheel, last
// tool, the automatic switch), reloading, the mouse buttons, the per-frame work
// (automatic fire, building, grenade cook-off, the spade, remote players' shots,
// the aim target and the placement preview), the colour palette, and the block
// actions sent no faster than servers accept them. Main thread only; every
// time is gamestate_clock's.
#pragma once

#include "packets.h"

#include <cstdint>
#include <vector>

struct Player;

// ---------------------------------------------------------------- sending

// Where the tools' packets go (id byte and payload): the connection points it
// at its one send path, which drops them while not connected. Null: dropped.
extern void (*tools_send)(const std::vector<uint8_t>& packet);
template <typename Packet> void tools_send_packet(const Packet& packet) {
    if (!tools_send) return;
    std::vector<uint8_t> bytes;
    packet_encode(packet, bytes);
    tools_send(bytes);
}

// Servers drop a block action or line that follows the previous one too soon
// (and kick for many), so they wait in a queue: each goes out once its own
// interval has passed since the last one sent. A build, dig or line waits 0.1 s.
inline constexpr float BLOCK_SEND_INTERVAL = 0.1f;
inline constexpr float BLOCK_SEND_INTERVAL_GRENADE = 1.0f;
inline constexpr int BLOCK_SEND_QUEUE_MAX = 64;
void tools_queue_block_action(const PacketBlockAction& packet, float interval);
void tools_queue_block_line(const PacketBlockLine& packet);
// Sends what the intervals allow at time now (tools_frame calls it).
void tools_flush_block_queue(float now);
int tools_block_queue_size();

// ---------------------------------------------------------------- state

struct ToolsInput {
    bool left_held = false, right_held = false, middle_held = false; // the mouse buttons
    bool left_clicked = false; // pressed since the last tools_frame, which acts on it even if released since
    bool line_drag = false;                   // a block line is being dragged
    int32_t line_start[3] = {};               // its first cell, world frame
    uint8_t last_sent_buttons = 0;            // the fire bits the server was last told
    float last_block_send = -3.4028235e38f;   // when the last block action or line went out
};
extern ToolsInput tools_input;

// The cells the renderer outlines where the block would go (world frame,
// drawn from the last to the first): the first `buildable` white, the rest red.
struct ToolsPreview {
    int count; // 0: nothing is shown
    int buildable;
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
};
extern ToolsPreview tools_preview;

// The remote player under the crosshair, for the HUD: -1 and the largest
// float when none.
struct AimTarget {
    int player;
    int body_part;
    float distance;
};
extern AimTarget tools_aim;

// Fills a palette cell (shade 0..7, hue 0..7) as 0x00BBGGRR; the texture
// module's palette, so the keys walk the colours the HUD shows. Null: the
// colour keys do nothing.
extern uint32_t (*tools_palette_color)(int shade, int hue);

// Forgets held buttons, the drag, the queue and the preview (leaving a game).
void tools_reset();

// ---------------------------------------------------------------- tools

// The timers of any tool change: the item is lowered and the gun waits.
void tools_switch_timers(Player* player, float now);
// The tool keys: spade, block, gun or grenade, unchecked; the held tool does nothing.
void tools_select(uint8_t tool);
// The mouse wheel: direction < 0 (down) the next tool in stock, > 0 the previous.
void tools_select_wheel(int direction);
// The last-tool key: held and previous tool change places.
void tools_last_tool();
// An empty grenade, gun or block in the hand gives way, in that order, within one call.
void tools_auto_switch(float now);

// The reload key: starts a reload and tells the server.
void tools_reload();
// One frame of a running reload: the magazine fills after 2.5 s, the
// shotgun's a shell every 0.5 s.
void tools_reload_progress(float now);

// The in-game mouse: button 0 left, 1 middle, 2 right; action 0 press, 1 release.
void tools_mouse_click(double x, double y, int button, int action, int ctrl);

// Once per rendered frame of the world.
void tools_frame();

// A colour key (ACTION_CUBE_COLOR_UP, _DOWN, _LEFT, _RIGHT) walks the palette.
void tools_palette_move(int action);
// The colour-sample key: takes the colour of what the crosshair is on.
void tools_palette_sample();

// The cells of a block line from a to b (map frame), both ends included, at
// most 64, written to cells when not null; returns the count.
int block_line(const int32_t a[3], const int32_t b[3], int32_t (*cells)[3]);
