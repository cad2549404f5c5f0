unit Colors;

{ A second unit of the same name: the units of this folder use this one. }

interface

const
  Depth = 8;

implementation

end.
