#include "catalogue/track_names.h"

namespace loopcut {

// UTF-8, the host's file-name encoding. Every name also encodes in code page
// 932 within the field and without a 0x5C byte, so it is a valid Windows name
// there too.
const char track_names[TRACK_COUNT][NAME_FIELD_BYTES] = {
    "始まりの朝.wav",
    "静かな森.wav",
    "風の丘.wav",
    "街の広場.wav",
    "夕暮れの港.wav",
    "星空の下で.wav",
    "遠い山並み.wav",
    "雨の日の図書館.wav",
    "古い時計塔.wav",
    "砂漠の道.wav",
    "氷の洞窟.wav",
    "炎の試練.wav",
    "水の神殿.wav",
    "空を飛ぶ.wav",
    "戦いの前夜.wav",
    "決戦.wav",
    "勝利のファンファーレ.wav",
    "悲しみの雨.wav",
    "月夜の舞踏会.wav",
    "市場 Market.wav",
    "海辺の村 Ver 2.wav",
    "地下迷路.wav",
    "夢の中へ.wav",
    "帰り道.wav",
    "雪の降る町.wav",
    "祭りの夜.wav",
    "眠りの歌.wav",
    "最後の扉.wav",
    "光の彼方へ.wav",
    "エンディング テーマ.wav",
    "タイトル画面.wav",
};

}  // namespace loopcut
