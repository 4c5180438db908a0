^XA
^FX Korvo's unit label: 80 x 40 mm at 8 dots per mm; an SN of up to 19 characters fits beside the QR code.
^CI28
^PW{{WIDTH_DOTS}}
^LL{{HEIGHT_DOTS}}
^FO20,10^A0N,26,26^FH^FD{{MODEL}}^FS
^FO20,40^A0N,20,20^FH^FD{{DATE}}  {{STATION}}  {{RANGE}}^FS
^FO20,70^BY2,3,50^BCN,50,Y,N,N^FH^FD{{SN}}^FS
^FO20,160^BY2,3,50^BCN,50,Y,N,N^FH^FD{{MAC}}^FS
^FO500,0^BQN,2,4^FH^FDLA,{{QR}}^FS
^FO500,250^A0N,50,50^FH^FD{{COPY}}^FS
^PQ{{COPIES}}
^XZ
