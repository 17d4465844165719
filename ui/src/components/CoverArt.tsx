import { Logo } from "./Logo";

export type CoverSize = "sm" | "md" | "lg" | "xl";

export const coverGradients = [
  "from-orange-600 to-orange-700",
  "from-orange-500 to-orange-600",
  "from-orange-400 to-orange-600",
  "from-orange-500 to-orange-700",
  "from-orange-600 to-orange-500",
  "from-orange-400 to-orange-500",
] as const;

export const coverIconSizes: Record<CoverSize, number> = { sm: 16, md: 20, lg: 28, xl: 40 };

/** Picks a placeholder gradient from the title, so an album always looks the same. */
export function coverGradientIndex(title: string): number {
  let h = 0;
  for (let i = 0; i < title.length; i++) h = ((h << 5) - h + title.charCodeAt(i)) | 0;
  return Math.abs(h) % coverGradients.length;
}

interface CoverArtProps {
  src: string | null | undefined;
  title: string;
  size?: CoverSize;
  className?: string;
}

export function CoverArt({ src, title, size = "md", className = "" }: CoverArtProps) {
  if (src) {
    // Keyed by the address, so a picture that failed stays hidden only until another one comes.
    // Decoded off the page's thread: a grid's full-size covers, decoded on it, held it
    // for up to a tenth of a second at start-up, and clicks with it.
    return (
      <img
        key={src}
        src={src}
        alt={title}
        loading="lazy"
        decoding="async"
        className={`object-cover ${className}`.trim()}
        onError={(e) => {
          e.currentTarget.style.display = "none";
        }}
      />
    );
  }
  return (
    <div
      className={`${className} flex items-center justify-center bg-gradient-to-br ${coverGradients[coverGradientIndex(title)]}`.trim()}
    >
      <Logo size={coverIconSizes[size]} className="opacity-60" />
    </div>
  );
}

export default CoverArt;
