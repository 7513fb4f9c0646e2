# The game: one static library, velkor_game, built from one folder per game
# subsystem (session, npc, ai, combat, items, magic, cutscene). Each folder
# adds its own explicit source list with velkor_sources(game ...) and has its
# own test program. Inside the library the classes call each other freely;
# game/ui sits below it and game/bindings above it. The engine reaches the
# game only through the object factory and the hooks the game installs at
# start-up.
velkor_library(game PARTS USES game_ui startup audio frame_net)
velkor_library_pch(game HEADERS
  <algorithm> <cmath> <string> <vector>
  engine/foundation/zError.h engine/world/zWorld.h engine/world/zEventManager.h
  engine/mesh/zModel.h engine/script/zParser.h
  game/npc/oNPC.h game/npc/oNpcMessages.h game/session/oGame.h game/session/oWorld.h
  game/items/oItem.h game/ai/oAIHuman.h)
