unit AsmUtils;

{$codepage cp437} { written with a DOS editor: the accents are code page 437 }

{ Small helpers of the Shape Demo, the hot ones written in assembler.
  Maintained by RenÇ MÅller (JÑrvenpÑÑ office). }

interface

function RoundToGrid(Value, Grid: Integer): Integer;
function SwapBytes(Value: Word): Word;
function CountBits(Value: Cardinal): Integer;

implementation

function RoundToGrid(Value, Grid: Integer): Integer;
begin
  if Grid <= 0 then
    Result := Value
  else
    Result := ((Value + Grid div 2) div Grid) * Grid;
end;

function SwapBytes(Value: Word): Word; assembler;
asm
        XCHG    AL, AH          { Value arrives in AX and leaves in AX }
end;

function CountBits(Value: Cardinal): Integer;
asm
        XOR     EDX, EDX        // EDX counts the bits set in EAX
@@Loop: TEST    EAX, EAX
        JZ      @@Done
        MOV     ECX, EAX
        AND     ECX, 1
        ADD     EDX, ECX
        SHR     EAX, 1
        JMP     @@Loop
@@Done: MOV     EAX, EDX
end;

end.
