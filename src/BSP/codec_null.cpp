// Null back-end: no codec chip answered.
#include "BSP/codec.h"

#include "BSP/board_audio.h"

// As long as the real chips' tables, so a step number valid there is valid here and gives 0.
const std::uint16_t ValueDefault[15] = {};

// Gives all six table pointers a valid target, then reports -1 because there is no chip.
int default_init()
{
    zv_snd_ops.hw_mic_value_table = ValueDefault;
    zv_snd_ops.hw_mic_headset_table = ValueDefault;
    zv_snd_ops.hw_mic_spk_value_table = ValueDefault;
    zv_snd_ops.hw_spk_value_table = ValueDefault;
    zv_snd_ops.hw_hand_spk_value_table = ValueDefault;
    zv_snd_ops.hw_head_spk_value_table = ValueDefault;
    return -1;
}

int default_pcm_read(short *)
{
    return -1;
}
int default_pcm_write(short *)
{
    return -1;
}
int default_switch_talk_mode(int)
{
    return -1;
}
int default_volume_set(int, std::uint16_t, std::uint16_t)
{
    return -1;
}
int default_gpio_hook()
{
    // Unlike the other calls this gives no error, but the same 0 as a clear hook bit on the
    // AIC31xx.
    return 0;
}
