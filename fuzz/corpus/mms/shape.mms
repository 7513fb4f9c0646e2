morphRef ("head.asc")
morphAni ("smile" 1 0 -1 0 "R" "smile.asc" 0 0 SPD:10)
morphAni ("jaw" 3 0.5 1 0.5 "S" "jaw.asc" 0 0)
