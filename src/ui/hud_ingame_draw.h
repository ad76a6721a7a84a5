// What the in-game screen draws over the world: the 3D overlay after the
// world pass, and the 2D pass of sights, inventory, messages, scoreboard,
// maps, prompts and the loading screen. Layout is given at 800 x 600 and
// scaled by scale_y (sizes) and scale_x (a few horizontal offsets). Main
// thread only; with a 2D recording set (render/texture.h) the 2D pass issues
// no GL call and can be read back.
#pragma once

struct UiContext;

// Frames per second as the main loop counts them; the frame hands it over.
extern int hud_ingame_fps;

// The in-game screen's render_3d: overlay projection and depth range, the aim
// bit cleared while sprinting or with the item lowered; then, once the map is
// in and unless the HUD is hidden, spinning KV6 models over the world: the
// row of tools while the item is lowered (first person), the team menu's two
// soldiers or the weapon menu's three guns, and the objective (the enemy
// intel carried, the territory stood in) towards the lower left.
void hud_ingame_render_3d();
// The in-game screen's render_2d.
void hud_ingame_render_2d(UiContext* ctx, float scale_x, float scale_y);

// The text the loading screen shows below its bar.
inline constexpr const char* HUD_CREDIT_TEXT = "Tarnwick - dig, build and fight";
