unit Shapes;

// The shapes of the demo: each one knows its bounds and colour and draws
// itself on a canvas.

interface

uses
  Windows, Classes, Graphics;

{$I Settings.inc}

type
  TFigureKind = (fkRectangle, fkEllipse, fkTriangle);

  TFigure = class(TPersistent)
  private
    FKind: TFigureKind;
    FLeft, FTop, FWidth, FHeight: Integer;
    FColor: TColor;
    FVisible: Boolean;
    FOnChange: TNotifyEvent;
    procedure SetColor(Value: TColor);
    procedure SetWidth(Value: Integer);
    function IsColorStored: Boolean;
    procedure Changed;
  public
    constructor Create(AKind: TFigureKind);
    procedure Draw(Canvas: TCanvas); virtual;
    function Contains(X, Y: Integer): Boolean;
    function Describe: string;
    property OnChange: TNotifyEvent read FOnChange write FOnChange;
  published
    property Kind: TFigureKind read FKind write FKind default fkRectangle;
    property Color: TColor read FColor write SetColor stored IsColorStored;
    property Width: Integer read FWidth write SetWidth default 40;
    property Visible: Boolean read FVisible write FVisible default True;
  end;

  TFigureList = class(TList)
  private
    function GetFigure(Index: Integer): TFigure;
  public
    property Figures[Index: Integer]: TFigure read GetFigure; default;
  end;

implementation

uses
  SysUtils, AsmUtils;

constructor TFigure.Create(AKind: TFigureKind);
begin
  inherited Create;
  FKind := AKind;
  FWidth := 40;
  FHeight := 30;
  FColor := clBlue;
  FVisible := True;
end;

procedure TFigure.Changed;
begin
  if Assigned(FOnChange) then FOnChange(Self);
end;

procedure TFigure.SetColor(Value: TColor);
begin
  if Value <> FColor then
  begin
    FColor := Value;
    Changed;
  end;
end;

procedure TFigure.SetWidth(Value: Integer);
begin
  { Snap to the grid, and never let a shape vanish: 0 < width <= 1024 }
  Value := RoundToGrid(Value, GridSize);
  if (Value > 0) and (Value <= 1024) then FWidth := Value;
  Changed;
end;

function TFigure.IsColorStored: Boolean;
begin
  Result := FColor <> clBlue;
end;

function TFigure.Contains(X, Y: Integer): Boolean;
begin
  Result := (X >= FLeft) and (X < FLeft + FWidth) and
            (Y >= FTop) and (Y < FTop + FHeight);
end;

procedure TFigure.Draw(Canvas: TCanvas);
var
  Points: array[0..2] of TPoint;
begin
  if not FVisible then Exit;
  Canvas.Brush.Color := FColor;
  case FKind of
    fkRectangle: Canvas.Rectangle(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
    fkEllipse:   Canvas.Ellipse(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
    fkTriangle:
      begin
        Points[0] := Point(FLeft + FWidth div 2, FTop);
        Points[1] := Point(FLeft + FWidth, FTop + FHeight);
        Points[2] := Point(FLeft, FTop + FHeight);
        Canvas.Polygon(Points);
      end;
  end;
end;

function TFigure.Describe: string;
const
  KindNames: array[TFigureKind] of string = ('rectangle', 'ellipse', 'triangle');
begin
  // A doubled quote stands for one quote inside a string.
  Result := Format('%s at (%d, %d), it''s %d wide', [KindNames[FKind], FLeft, FTop, FWidth]);
end;

function TFigureList.GetFigure(Index: Integer): TFigure;
begin
  Result := TFigure(Items[Index]);
end;

end.
