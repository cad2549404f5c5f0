unit Shapes;

interface

uses
  Utils;

type
  TShape = class
  private
    FName: string;
  public
    procedure Draw;
    function Area: Double;
  end;

var
  Count: Integer;

implementation

{$I common.inc}

procedure TShape.Draw;
var
  Count: Integer;
begin
  Count := 1;
  Log(FName);
end;

function TShape.Area: Double;
begin
  Result := Scale(CommonLimit);
end;

end.
