import { logoDataUrl } from "./logoDataUrl";

interface LogoProps {
  size?: number;
  className?: string;
}

export function Logo({ size = 32, className }: LogoProps) {
  return <img src={logoDataUrl} width={size} height={size} className={className} alt="Kelvane Music Player" />;
}

export default Logo;
