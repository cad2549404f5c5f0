unit Palette;

interface

uses
  Colors;

const
  PaletteDepth = Depth;

implementation

end.
