// Codec chip back-ends: Conexant CX2070x, TI AIC31xx and the null back-end
// used when no chip answers. soc_detect installs one in zv_snd_ops.
#pragma once

#include <cstdint>

extern std::uint32_t gDspVersion; // shown on the status page

// Conexant CX2070x.
int restart_20709();
int cx2070x_pcm_read(short *buff);
int cx2070x_pcm_write(short *buff);
int cx2070x_switch_talk_mode(int mode);
int cx2070x_volume_set(int mode, std::uint16_t spk_value, std::uint16_t mic_value);
int cx2070x_self_check(int mode);
int cx2070x_gpio_hook();
// Register access through requests 21 and 22; the value read, or -1.
int cx2070x_reg_read(std::uint16_t address);
void cx2070x_reg_write(std::uint16_t address, std::uint8_t value);

// TI AIC31xx: registers numbered page * 128 + register.
struct aic3xxx {
    std::uint8_t page_no; // page last selected
};
extern aic3xxx aic3100;
extern aic3xxx *aic31xx;
void set_reg(std::uint8_t reg, std::uint8_t value);
void read_reg(std::uint8_t reg, std::uint8_t *value);
void aic31xx_write(aic3xxx *chip, unsigned reg, std::uint8_t value);
void aic31xx_read(aic3xxx *chip, unsigned reg, std::uint8_t *value);
int aic31xx_init();
int aic31xx_pcm_read(short *buff);
int aic31xx_pcm_write(short *buff);
int aic31xx_switch_talk_mode(int mode);
int aic31xx_volume_set(int mode, std::uint16_t spk_value, std::uint16_t mic_value);
int aic31xx_self_check(int mode);
int aic31xx_gpio_hook();
int aic31xx_mute();
int aic31xx_read_p0_p1_reg();
// Forgets the selected page (detection starts from no known page).
void aic31xx_clear_page();

// Null back-end.
extern const std::uint16_t ValueDefault[15];
int default_init();
int default_pcm_read(short *buff);
int default_pcm_write(short *buff);
int default_switch_talk_mode(int mode);
int default_volume_set(int mode, std::uint16_t spk_value, std::uint16_t mic_value);
int default_gpio_hook();

// Hook polls since the last self-check of each chip.
extern int cx2070x_hook_polls, aic31xx_hook_polls;
