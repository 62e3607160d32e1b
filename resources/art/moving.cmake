# Moving pictures: name:frames:delay in hundredths of a second. The drawing <name>.svg holds
# the frames side by side, all of the same width.
set(BW_ART_MOVING
  gif_config:8:10
)
